"""Loads libscrivora.so with ctypes the way the managed user interface does and
declares the signatures of the C API. Shared by every abi suite."""
import ctypes
import os

LIB = ctypes.CDLL(os.environ["SCRIVORA_LIB"])

BSTR = ctypes.c_void_p  # kept as an address so the test frees it explicitly
SR_BOOL = ctypes.c_uint8


class SR_GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]


def declare(name, restype, *argtypes):
    fn = getattr(LIB, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


SysAllocString = declare("SysAllocString", BSTR, ctypes.c_void_p)
SysAllocStringLen = declare("SysAllocStringLen", BSTR, ctypes.c_void_p, ctypes.c_uint32)
SysStringLen = declare("SysStringLen", ctypes.c_uint32, BSTR)
SysFreeString = declare("SysFreeString", None, BSTR)
CoTaskMemAlloc = declare("CoTaskMemAlloc", ctypes.c_void_p, ctypes.c_size_t)
CoTaskMemRealloc = declare("CoTaskMemRealloc", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
CoTaskMemFree = declare("CoTaskMemFree", None, ctypes.c_void_p)

# Boundary helpers and byte utilities.
UINT32_P = ctypes.POINTER(ctypes.c_uint32)
VectorToArray = declare("VectorToArray", ctypes.c_void_p, ctypes.c_void_p, UINT32_P)
VectorByValToArray = declare("VectorByValToArray", ctypes.c_void_p, ctypes.c_void_p, UINT32_P)
CreateWString = declare("CreateWString", None, ctypes.c_void_p, ctypes.POINTER(BSTR))
FreeMem = declare("FreeMem", None, ctypes.c_void_p)
CSRBaseCreateMD5 = declare("CSRBaseCreateMD5", SR_BOOL, ctypes.c_void_p, ctypes.c_uint32,
                           ctypes.POINTER(BSTR))
CSRBaseGetMime = declare("CSRBaseGetMime", SR_BOOL, ctypes.c_void_p, ctypes.c_uint32,
                         ctypes.c_void_p, ctypes.POINTER(BSTR))


def utf16(text: str):
    """A NUL-terminated UTF-16 buffer for text in; keep it alive for the call."""
    return ctypes.create_string_buffer((text + "\0").encode("utf-16-le"))


def take_bstr(address) -> str:
    """Reads a system string the library handed out and frees it."""
    if not address:
        return None
    n = SysStringLen(address)
    text = ctypes.string_at(address, 2 * n).decode("utf-16-le", errors="surrogatepass")
    SysFreeString(address)
    return text

# Global state: folders, flags, the hand-over of deferred tasks, the sync log
# text and the run-time resources.
SR_HWND = ctypes.c_size_t
STRING_RESULT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
SR_EXECUTE_DISPATCH = 0
SR_EXECUTE_NOW = 1
GLOBAL_TEXT_GETTERS = ["Global_GetRegistryPath", "Global_GetScrivoraPath", "Global_GetDatabasePath",
                       "Global_GetLogPath", "Global_GetScrivora31Path",
                       "Global_GetScrivora31DatabasePath"]
for _name in GLOBAL_TEXT_GETTERS:
    globals()[_name] = declare(_name, SR_BOOL, ctypes.POINTER(BSTR))
Global_SetMainFrameWindow = declare("Global_SetMainFrameWindow", SR_BOOL, SR_HWND)
Global_SetTerminatingFlag = declare("Global_SetTerminatingFlag", SR_BOOL, SR_BOOL)
Global_SetClosingBaseFlag = declare("Global_SetClosingBaseFlag", SR_BOOL, SR_BOOL)
Global_ExecuteTask = declare("Global_ExecuteTask", SR_BOOL, ctypes.c_void_p, ctypes.c_uint32)
Global_GetSyncLogText = declare("Global_GetSyncLogText", SR_BOOL, STRING_RESULT_CALLBACK)
Global_LoadResources = declare("Global_LoadResources", SR_BOOL, ctypes.c_void_p)


def read_utf16z(address) -> str:
    """Reads a NUL-terminated UTF-16 text the library lends to a callback."""
    units = []
    p = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
    while p[len(units)]:
        units.append(p[len(units)])
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le",
                                                                  errors="surrogatepass")

# Database objects, units of work and the shared release function.
class SR_ERROR_RECORD(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("text", BSTR)]


RELEASE_NAMES = ["FreeMem", "AutoTranDeleteInstance", "CSRBaseDeleteInstance",
                 "CNoteLoaderDeleteInstance", "DeleteSRBaseCallback",
                 "DeleteExternalEditorMgrCallback", "DeleteFolderImportCallback",
                 "DeleteGlobalCallback", "DeleteInstance", "DeleteScreenCaptureCallback",
                 "ExtEditorMgr_DeleteInstance", "FolderImportMgr_DeleteInstance",
                 "Haystack_DeleteInstance", "SyncServiceDelete"]
RELEASE = {name: declare(name, None, ctypes.c_void_p) for name in RELEASE_NAMES}
CSRBaseCreateInstance = declare("CSRBaseCreateInstance", ctypes.c_void_p)
AutoTranCreateInstance = declare("AutoTranCreateInstance", ctypes.c_void_p, ctypes.c_void_p)
AutoTranCommit = declare("AutoTranCommit", SR_BOOL, ctypes.c_void_p,
                         ctypes.POINTER(SR_ERROR_RECORD))
AutoTranFail = declare("AutoTranFail", None, ctypes.c_void_p)
AutoTranReset = declare("AutoTranReset", None, ctypes.c_void_p)
AutoTranSize = declare("AutoTranSize", ctypes.c_int32, ctypes.c_void_p)
AutoTranGetTranNotes = declare("AutoTranGetTranNotes", SR_BOOL, ctypes.c_void_p,
                               ctypes.POINTER(ctypes.c_void_p), UINT32_P)

# Callback objects and their delegates (CFUNCTYPE: the cdecl of Linux).
SR_BOOL_P = ctypes.POINTER(SR_BOOL)
DENY_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, SR_BOOL_P)
DATABASE_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
COMMITTED_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32)
SYNC_EVENT_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32)
SYNC_TRAN_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)
SYNC_PROGRESS_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, SR_BOOL_P)
SYNC_STATUS_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_uint32)
SYNC_LOG_LINE_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_void_p)
CONTROL_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
CONTROL_FAILED_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32)
NOTIFY_DELEGATE = ctypes.CFUNCTYPE(None)
IMAGE_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32)
SCAN_DELEGATE = ctypes.CFUNCTYPE(SR_BOOL, ctypes.c_void_p, ctypes.c_void_p)
IMPORT_FILE_DELEGATE = ctypes.CFUNCTYPE(SR_BOOL, ctypes.c_void_p, ctypes.c_uint32,
                                        ctypes.c_void_p, ctypes.c_uint64)
SCAN_END_DELEGATE = ctypes.CFUNCTYPE(SR_BOOL, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)
EDITOR_OPENED_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)
EDITOR_UPDATED_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                           ctypes.c_uint32, ctypes.c_uint32)
URL_NUMBER_DELEGATE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_uint32)
EXECUTE_TASK_DELEGATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

# name -> (create arguments, set-delegates signature, own delete function or None)
CALLBACK_CLASSES = {
    "SRBase": ([ctypes.c_void_p], [DENY_DELEGATE, DENY_DELEGATE, DATABASE_DELEGATE,
                                   DATABASE_DELEGATE, DENY_DELEGATE, COMMITTED_DELEGATE], None),
    "Sync": ([], [SYNC_EVENT_DELEGATE, SYNC_EVENT_DELEGATE, SYNC_TRAN_DELEGATE, SYNC_TRAN_DELEGATE,
                  SYNC_PROGRESS_DELEGATE, SYNC_STATUS_DELEGATE, SYNC_LOG_LINE_DELEGATE,
                  SYNC_STATUS_DELEGATE], "DeleteSyncCallback"),
    "ClipboardCapture": ([], [CONTROL_DELEGATE, CONTROL_DELEGATE, CONTROL_DELEGATE,
                              CONTROL_FAILED_DELEGATE], "DeleteClipboardCaptureCallback"),
    "ScreenCapture": ([], [NOTIFY_DELEGATE, NOTIFY_DELEGATE, IMAGE_DELEGATE], None),
    "FolderImport": ([], [SCAN_DELEGATE, IMPORT_FILE_DELEGATE, SCAN_END_DELEGATE], None),
    "ExternalEditorMgr": ([], [EDITOR_OPENED_DELEGATE, EDITOR_UPDATED_DELEGATE], None),
    "UrlGenerating": ([], [URL_NUMBER_DELEGATE], "DeleteUrlGeneratingCallback"),
    "Global": ([], [EXECUTE_TASK_DELEGATE], None),
}
CREATE_CALLBACK = {}
SET_DELEGATES = {}
DELETE_CALLBACK = {}
for _cls, (_create_args, _delegates, _delete) in CALLBACK_CLASSES.items():
    CREATE_CALLBACK[_cls] = declare("Create%sCallback" % _cls, ctypes.c_void_p, *_create_args)
    SET_DELEGATES[_cls] = declare("Set%sCallbackDelegates" % _cls, None, ctypes.c_void_p,
                                  *_delegates)
    _name = _delete or "Delete%sCallback" % _cls
    DELETE_CALLBACK[_cls] = RELEASE.get(_name) or declare(_name, None, ctypes.c_void_p)

# Database: opening, closing, settings, attribute identifiers.
INT_P = ctypes.POINTER(ctypes.c_int)
CSRBaseOpen = declare("CSRBaseOpen", SR_BOOL, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                      INT_P)
CSRBaseClose = declare("CSRBaseClose", SR_BOOL, ctypes.c_void_p, INT_P)
CSRBaseCloseThreadConnection = declare("CSRBaseCloseThreadConnection", SR_BOOL, ctypes.c_void_p,
                                       INT_P)
CSRBaseExecSQL = declare("CSRBaseExecSQL", SR_BOOL, ctypes.c_void_p, ctypes.c_void_p,
                         ctypes.POINTER(BSTR))
CSRBaseLoadBaseProperties = declare("CSRBaseLoadBaseProperties", SR_BOOL, ctypes.c_void_p,
                                    ctypes.POINTER(ctypes.c_void_p), INT_P)
CSRBaseSaveBaseProperties = declare("CSRBaseSaveBaseProperties", SR_BOOL, ctypes.c_void_p,
                                    ctypes.c_void_p, ctypes.c_void_p, INT_P)
AID_GETTERS = ["CSRBaseAidContent", "CSRBaseAidNotebook", "CSRBaseAidCategory",
               "CSRBaseAidResources", "CSRBaseAidDateCreated", "CSRBaseAidResourceData",
               "CSRBaseAidTagList"]
for _name in AID_GETTERS:
    globals()[_name] = declare(_name, ctypes.c_uint32, ctypes.c_void_p)


class OpenStoreTest(__import__("unittest").TestCase):
    """A test with a new store file in `folder` (set by the suite) opened in
    self.db, closed and released after the test; exec_sql runs a statement
    through the exported CSRBaseExecSQL."""
    folder = None

    def setUp(self):
        self.path = os.path.join(self.folder, self.id().rsplit(".", 1)[-1] + ".db")
        open(self.path, "wb").close()
        self.db = CSRBaseCreateInstance()
        self.flag = ctypes.c_int(0)
        self.assertEqual(CSRBaseOpen(self.db, utf16(self.path), None, ctypes.byref(self.flag)), 1)

    def tearDown(self):
        CSRBaseClose(self.db, ctypes.byref(self.flag))
        RELEASE["CSRBaseDeleteInstance"](self.db)
        self.assertEqual(self.flag.value, 0)

    def exec_sql(self, sql):
        error = BSTR()
        ok = CSRBaseExecSQL(self.db, utf16(sql), ctypes.byref(error))
        message = take_bstr(error.value)
        self.assertEqual(ok, 1, message)

# Database families. Signatures by shape: (result, argument types) per name.
_P, _U, _D, _I64 = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_double, ctypes.c_int64
_BP, _AP, _DP = ctypes.POINTER(BSTR), ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(_D)


class SR_STATIC_ERROR_RECORD(ctypes.Structure):
    _fields_ = [("failed", ctypes.c_int32), ("text", ctypes.c_void_p)]


class SR_NOTEBOOK_INFO(ctypes.Structure):
    _fields_ = [("uid", ctypes.c_uint32), ("type", ctypes.c_int32), ("name", BSTR),
                ("publishingUri", BSTR), ("description", BSTR), ("isDefault", ctypes.c_int32),
                ("notes", ctypes.c_void_p), ("noteCount", ctypes.c_int32)]


def _family(result, args, names):
    for _n in names.split():
        globals()[_n] = declare(_n, result, *args)


# (database, tran, uid, text, flag) -> bool
_family(SR_BOOL, [_P, _P, _U, _P, INT_P], """CSRBaseSetDisplayName CSRBaseSetNoteTitle
    CSRBaseSetNoteContent CSRBaseSetNoteSource CSRBaseSetNoteAuthor CSRBaseSetNoteSourceURL
    CSRBaseSetNoteSourceApp CSRBaseSetNotebookDescription CSRBaseSetNotebookPublishingURI
    CSRBaseSetSavedSearch CSRBaseSetQueryQuery CSRBaseSetResourceMime CSRBaseSetResourceSourceURL
    CSRBaseSetResourceCameraMake CSRBaseSetResourceCameraModel CSRBaseSetResourceRecoType
    CSRBaseSetResourceFileName CSRBaseSetResourceRecognition
    CSRBaseSetAdAdvertiserNameWithinTransaction CSRBaseSetAdDestinationUrlWithinTransaction
    CSRBaseSetAdImageUrlWithinTransaction CSRBaseSetAdImageTypeWithinTransaction""")
# (database, uid, text, flag) -> bool: advertisement texts in their own unit of work
_family(SR_BOOL, [_P, _U, _P, INT_P], """CSRBaseSetAdAdvertiserName CSRBaseSetAdDestinationUrl
    CSRBaseSetAdImageUrl CSRBaseSetAdImageType""")
# (database, uid, system-string out, flag) -> bool: text getters of shapes A and C
_family(SR_BOOL, [_P, _U, _BP, INT_P], """CSRBaseGetNoteTitle CSRBaseGetNoteContent
    CSRBaseGetNoteSource CSRBaseGetNoteSourceURL CSRBaseGetNoteSourceApp
    CSRBaseGetResourceDataType CSRBaseGetResourceCameraMake CSRBaseGetAdAdvertiserName
    CSRBaseGetAdDestinationUrl CSRBaseGetAdImageUrl CSRBaseGetAdImageType
    CSRBaseGetNotebookDescription CSRBaseGetNotebookPublishingURI CSRBaseGetResourceCameraModel
    CSRBaseGetResourceRecoType CSRBaseGetResourceFileName""")
# (database, uid, flag) -> system string: shape B
_family(BSTR, [_P, _U, INT_P], """CSRBaseGetNoteAuthor CSRBaseGetResourceMime
    CSRBaseGetResourceRecognition CSRBaseGetResourceSourceURL CSRBaseGetQueryQuery""")
# (database, system-string out, flag) -> bool: shape D and other store-wide texts
_family(SR_BOOL, [_P, _BP, INT_P], """CSRBaseGetUserEmailAddress
    CSRBaseGetUserIncomingEmailAddress CSRBaseGetQueriesMd5 CSRBaseGetOldPassphrase
    CSRBaseGetOldPassphraseHint""")
# (database, text, flag) -> bool
_family(SR_BOOL, [_P, _P, INT_P], """CSRBaseSetOldPassphrase CSRBaseSetOldPassphraseHint
    CSRBaseSetOldPassword""")
# (database, tran, name, flag) -> uid
_family(_U, [_P, _P, _P, INT_P], """CSRBaseCreateNotebook CSRBaseCreateCategory
    CSRBaseCreateQuery CSRBaseCreateLocation CSRBaseCreateResource""")
# (database, name, flag) -> uid
_family(_U, [_P, _P, INT_P], "CSRBaseCreateLocalNotebook CSRBaseCreateSynchronizedNotebook")
# (database, tran, uid, flag) -> bool
_family(SR_BOOL, [_P, _P, _U, INT_P], """CSRBaseDeleteItem CSRBaseDeleteCategory
    CSRBaseDeleteNote CSRBaseRestoreNote CSRBaseDeleteNotebook CSRBaseSetDefaultNotebook
    CSRBaseDelSubCategories CSRBaseDeleteSavedSearch CSRBaseDeleteQuery CSRBaseDeleteLocation
    CSRBaseDeleteResource""")
# (database, tran, uid array, count, flag) -> how many
_family(ctypes.c_int32, [_P, _P, UINT32_P, _U, INT_P], """CSRBaseDeleteItems CSRBaseDeleteNotes
    CSRBaseDeleteNotebooks CSRBaseDeleteCategories CSRBaseDeleteLocations
    CSRBaseDeleteSavedSearches CSRBaseDeleteQueries CSRBaseDeleteResources CSRBaseDeleteAds""")
# (database, tran, uid, uid array, count, flag) -> bool
_family(SR_BOOL, [_P, _P, _U, UINT32_P, _U, INT_P], """CSRBaseSetNoteTags CSRBaseAddNoteTags
    CSRBaseDelNoteTags CSRBaseSetNotebookNotes CSRBaseDelNotebookNotes CSRBaseSetCategoryNotes
    CSRBaseAddCategoryNotes CSRBaseDelCategoryNotes CSRBaseSetSubCategories
    CSRBaseSetSubQueries""")
# (database, tran, uid, other uid or value, flag) -> bool
_family(SR_BOOL, [_P, _P, _U, _U, INT_P], """CSRBaseSetNoteNotebook CSRBaseSetNotebookType
    CSRBaseSetParentCategory CSRBaseAddSubCategory CSRBaseSetParentQuery CSRBaseSetResourceWidth
    CSRBaseSetResourceHeight CSRBaseSetResourceDuration CSRBaseSetAdIdWithinTransaction
    CSRBaseSetAdWidthWithinTransaction CSRBaseSetAdHeightWithinTransaction
    CSRBaseSetAdDisplaySecondsWithinTransaction CSRBaseSetAdImpressionTimeWithinTransaction
    CSRBaseSetAdImpressionCountWithinTransaction""")
# (database, uid, value, flag) -> bool: advertisement numbers in their own unit of work
_family(SR_BOOL, [_P, _U, _U, INT_P], """CSRBaseSetAdId CSRBaseSetAdWidth CSRBaseSetAdHeight
    CSRBaseSetAdDisplaySeconds CSRBaseSetAdImpressionTime CSRBaseSetAdImpressionCount""")
# (database, uid, flag) -> uint32
_family(_U, [_P, _U, INT_P], """CSRBaseGetItemDataSize CSRBaseGetNoteNotebook CSRBaseGetNoteSize
    CSRBaseGetParentCategory CSRBaseGetResourceWidth CSRBaseGetResourceHeight
    CSRBaseGetResourceDuration CSRBaseGetAdId CSRBaseGetAdWidth CSRBaseGetAdHeight
    CSRBaseGetAdDisplaySeconds CSRBaseGetAdImpressionTime CSRBaseGetAdImpressionCount""")
# (database, uid, flag) -> int32
_family(ctypes.c_int32, [_P, _U, INT_P], """CSRBaseGetNoteContentType CSRBaseGetNoteRecoStatus
    CSRBaseGetNotebookType CSRBaseGetNotebookNotesCount CSRBaseGetNoteResourcesCount""")
# (database, uid, flag) -> bool
_family(SR_BOOL, [_P, _U, INT_P], """CSRBaseIsDeletedNote CSRBaseNoteSyncRequired
    CSRBaseHasAlternativeResources CSRBaseGetResourceAttachment CSRBaseIsAd""")
# (database, uid, flag) -> double
_family(_D, [_P, _U, INT_P], """CSRBaseGetNoteCreatedDate CSRBaseGetNoteUpdatedDate
    CSRBaseGetNoteSubjectDate CSRBaseGetNoteLatitude CSRBaseGetNoteLongitude
    CSRBaseGetNoteAltitude CSRBaseGetResourceTimestamp CSRBaseGetResourceCreatedDate
    CSRBaseGetResourceUpdatedDate""")
# (database, tran, uid, double, flag) -> bool
_family(SR_BOOL, [_P, _P, _U, _D, INT_P], """CSRBaseSetNoteCreatedDate CSRBaseSetNoteUpdatedDate
    CSRBaseSetNoteSubjectDate CSRBaseSetNoteLatitude CSRBaseSetNoteLongitude
    CSRBaseSetNoteAltitude CSRBaseSetResourceTimestamp CSRBaseSetResourceCreatedDate
    CSRBaseSetResourceUpdatedDate CSRBaseSetAdScoreWithinTransaction""")
# (database, uid array out, count out, flag) -> bool: lists
_family(SR_BOOL, [_P, _AP, UINT32_P, INT_P], """CSRBaseGetAttributes CSRBaseGetNotes
    CSRBaseGetDeletedNotes CSRBaseGetCategories CSRBaseGetCategoriesExt CSRBaseGetResources
    CSRBaseGetNotebooks CSRBaseGetSavedSearches CSRBaseGetQueries CSRBaseGetLocations
    CSRBaseGetAds""")
# (database, uid, uid array out, count out, flag) -> bool: an item's uids
_family(SR_BOOL, [_P, _U, _AP, UINT32_P, INT_P], """CSRBaseGetNoteTags CSRBaseGetNoteBookNotes
    CSRBaseGetCategoryNotes CSRBaseGetSubCategories CSRBaseGetParentCategories
    CSRBaseGetQueryNotes CSRBaseGetNoteResourceItems""")
# (database, flag) -> int32 / int64 / double / uint32
_family(ctypes.c_int32, [_P, INT_P], """CSRBaseGetActiveNotesCount CSRBaseGetDeletedNotesCount
    CSRBaseGetNotebooksCount CSRBaseGetAdsCount""")
_family(_I64, [_P, INT_P], "CSRBaseGetSyncUploaded CSRBaseGetAcctUploadLimit CSRBaseGetQuotaHitDelta")
_family(_D, [_P, INT_P], "CSRBaseGetSyncLastTime CSRBaseGetAcctUploadLimitEnd CSRBaseGetAdsLastSyncTime")
_family(_U, [_P, INT_P], "CSRBaseGetUserPrivilegeLevel CSRBaseGetDefaultNotebook")

CSRBaseCreateItem = declare("CSRBaseCreateItem", _U, _P, _P, _P, _U, INT_P)
CSRBaseGetItemGuid = declare("CSRBaseGetItemGuid", SR_GUID, _P, _U)
CSRBaseGetDisplayName = declare("CSRBaseGetDisplayName", SR_BOOL, _P, _BP, _U, SR_BOOL, INT_P)
CSRBaseSortNotes = declare("CSRBaseSortNotes", SR_BOOL, _P, UINT32_P, UINT32_P, _U, SR_BOOL,
                           INT_P)
CSRBaseGetActiveNotes = declare("CSRBaseGetActiveNotes", SR_BOOL, _P, UINT32_P, _AP, INT_P)
CSRBaseCreateNote = declare("CSRBaseCreateNote", _U, _P, _P, _P, _U, INT_P)
CSRBaseUndeleteNotes = declare("CSRBaseUndeleteNotes", ctypes.c_int32, _P, _P, UINT32_P, _U)
CSRBaseCreatePublishedNotebook = declare("CSRBaseCreatePublishedNotebook", _U, _P, _P, _P, _P, _U,
                                         SR_BOOL, INT_P)
CSRBaseGetNotebookSorting = declare("CSRBaseGetNotebookSorting", SR_BOOL, _P, _U,
                                    ctypes.POINTER(ctypes.c_int32), SR_BOOL_P, INT_P)
CSRBaseSetNotebookSorting = declare("CSRBaseSetNotebookSorting", SR_BOOL, _P, _P, _U, _U, SR_BOOL,
                                    INT_P)
CSRBaseGetNotebookSortingFromFlags = declare("CSRBaseGetNotebookSortingFromFlags", SR_BOOL, _P, _U,
                                             ctypes.POINTER(ctypes.c_int32), SR_BOOL_P)
CSRBaseGetNotebookOldNotes = declare("CSRBaseGetNotebookOldNotes", SR_BOOL, _P, _U, _AP,
                                     ctypes.POINTER(SR_STATIC_ERROR_RECORD))
CSRBaseGetNotebookInfo = declare("CSRBaseGetNotebookInfo", SR_BOOL, _P,
                                 ctypes.POINTER(SR_NOTEBOOK_INFO), INT_P)
CSRBaseGetNotebookInfos = declare("CSRBaseGetNotebookInfos", ctypes.POINTER(SR_NOTEBOOK_INFO), _P,
                                  UINT32_P, _U, INT_P)
CSRBaseSetNotebookQuotaHit = declare("CSRBaseSetNotebookQuotaHit", _I64, _P, _P, _U, INT_P)
CSRBaseGetNotebookQuotaHit = declare("CSRBaseGetNotebookQuotaHit", _I64, _P, _U, INT_P)
CSRBaseCheckForCircularReference = declare("CSRBaseCheckForCircularReference", SR_BOOL, _P, _U, _U,
                                           INT_P)
CSRBaseCreateSavedSearch = declare("CSRBaseCreateSavedSearch", _U, _P, _P, _P, _P, INT_P)
CSRBaseGetSavedSearch = declare("CSRBaseGetSavedSearch", SR_BOOL, _P, _U, _BP, _P,
                                ctypes.POINTER(ctypes.c_uint8), INT_P)
CSRBaseSetQueriesMd5 = declare("CSRBaseSetQueriesMd5", SR_BOOL, _P, _P, _P, INT_P)
CSRBaseAddNoteResource = declare("CSRBaseAddNoteResource", _U, _P, _P, _U, _P, _P, _U, INT_P)
CSRBaseGetNoteResource = declare("CSRBaseGetNoteResource", SR_BOOL, _P, _U, SR_BOOL, _AP, UINT32_P,
                                 INT_P)
CSRBaseGetNoteResourceByHash = declare("CSRBaseGetNoteResourceByHash", SR_BOOL, _P, _U, _P, _AP,
                                       UINT32_P, INT_P)
CSRBaseSetResourceAttachment = declare("CSRBaseSetResourceAttachment", SR_BOOL, _P, _U, SR_BOOL,
                                       INT_P)
CSRBaseSetSyncLastTime = declare("CSRBaseSetSyncLastTime", SR_BOOL, _P, _P, _D, INT_P)
CSRBaseSetUserNameAndPassword = declare("CSRBaseSetUserNameAndPassword", SR_BOOL, _P, _P, _P,
                                        INT_P)
CSRBaseGetUserNameAndPassword = declare("CSRBaseGetUserNameAndPassword", SR_BOOL, _P, _BP, _BP,
                                        INT_P)
CSRBaseSetAdImageData = declare("CSRBaseSetAdImageData", SR_BOOL, _P, _U, _P, _U, INT_P)
CSRBaseSetAdImageDataCSRBaseSetAdImageDataWithinTransaction = declare(
    "CSRBaseSetAdImageDataCSRBaseSetAdImageDataWithinTransaction", SR_BOOL, _P, _P, _U, _P, _U,
    INT_P)
CSRBaseGetAdImageData = declare("CSRBaseGetAdImageData", SR_BOOL, _P, _U, _AP, UINT32_P, INT_P)
CSRBaseSetAdScore = declare("CSRBaseSetAdScore", SR_BOOL, _P, _U, _D, INT_P)
CSRBaseGetAdScore = declare("CSRBaseGetAdScore", SR_BOOL, _P, _U, _DP, INT_P)
CSRBaseGetAdImpressionTimeWithinTransaction = declare(
    "CSRBaseGetAdImpressionTimeWithinTransaction", _U, _P, _P, _U, INT_P)
CSRBaseGetAdImpressionCountWithinTransaction = declare(
    "CSRBaseGetAdImpressionCountWithinTransaction", _U, _P, _P, _U, INT_P)
CSRBaseGetAdsWithinTransaction = declare("CSRBaseGetAdsWithinTransaction", SR_BOOL, _P, _P, _AP,
                                         UINT32_P, INT_P)
CSRBaseGetAdsCountWithinTransaction = declare("CSRBaseGetAdsCountWithinTransaction",
                                              ctypes.c_int32, _P, _P, INT_P)
CSRBaseDeleteAllAds = declare("CSRBaseDeleteAllAds", SR_BOOL, _P, _P, INT_P)
CSRBaseSetAdsLastSyncTime = declare("CSRBaseSetAdsLastSyncTime", SR_BOOL, _P, _D, INT_P)
CSRBaseSetAdsLastSyncTimeWithinTransaction = declare(
    "CSRBaseSetAdsLastSyncTimeWithinTransaction", SR_BOOL, _P, _P, _D, INT_P)
CSRBaseGetAdsLastSyncTimeWithinTransaction = declare(
    "CSRBaseGetAdsLastSyncTimeWithinTransaction", _D, _P, _P, INT_P)


def uids_in(values):
    """A uint32 array for a uid list in."""
    return (ctypes.c_uint32 * max(len(values), 1))(*values)


def take_uids(address, count) -> list:
    """Reads a task-allocator uid array the library handed out and frees it."""
    values = list(ctypes.cast(address, UINT32_P)[:count]) if address else []
    CoTaskMemFree(address)
    return values


def take_block(address, length) -> bytes:
    """Reads a task-allocator byte block and frees it."""
    data = ctypes.string_at(address, length) if address else b""
    CoTaskMemFree(address)
    return data
