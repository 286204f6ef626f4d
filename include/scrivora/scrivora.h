/* The public C API of the Scrivora core (libscrivora.so).
 *
 * Conventions shared by every function:
 * - Functions that can fail take a pointer to an int error flag as their last
 *   argument. The caller sets it to 0; the library sets it to 1 (2 in the sync
 *   family) when an exception stopped the call, and then returns the zero of
 *   the result type. The library never clears it.
 * - Text out is a system string (SR_BSTR) the caller frees with SysFreeString;
 *   arrays and blocks out come from the task allocator and are freed with
 *   CoTaskMemFree. Text in is a NUL-terminated UTF-16 string.
 * - Booleans are one byte (SR_BOOL); GUIDs cross as 16-byte records by value.
 *
 * Valid C11 and C++.
 */
#ifndef SCRIVORA_SCRIVORA_H
#define SCRIVORA_SCRIVORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define SR_EXTERN_C extern "C"
#else
#define SR_EXTERN_C
#endif

#if defined(_WIN32)
#define SR_API SR_EXTERN_C __declspec(dllexport)
#define SR_CALL __stdcall
#else
#define SR_API SR_EXTERN_C __attribute__((visibility("default")))
#define SR_CALL
#endif

#ifdef __cplusplus
typedef char16_t SR_WCHAR;
#else
typedef uint_least16_t SR_WCHAR;
#endif

/* A length-prefixed UTF-16 string: the pointer addresses the first character;
 * the four bytes before it hold the length in bytes; a NUL follows the text. */
typedef SR_WCHAR* SR_BSTR;
typedef uint8_t SR_BOOL;

/* A GUID in the Windows memory layout. */
typedef struct SR_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} SR_GUID;

/* ---- System strings and the task allocator --------------------------------- */

/* A new system string holding the NUL-terminated text (null for null). */
SR_API SR_BSTR SR_CALL SysAllocString(const SR_WCHAR* text);
/* A new system string of `length` characters copied from `text` (left
 * uninitialised when text is null), followed by a NUL. Null when out of memory. */
SR_API SR_BSTR SR_CALL SysAllocStringLen(const SR_WCHAR* text, uint32_t length);
/* The length in characters; 0 for null. */
SR_API uint32_t SR_CALL SysStringLen(SR_BSTR text);
/* Frees a system string; null is accepted. */
SR_API void SR_CALL SysFreeString(SR_BSTR text);

SR_API void* SR_CALL CoTaskMemAlloc(size_t size);
SR_API void* SR_CALL CoTaskMemRealloc(void* block, size_t size);
SR_API void SR_CALL CoTaskMemFree(void* block);

/* ---- Boundary helpers and byte utilities ----------------------------------- */

/* A library-side vector of uint32 values (uids), handed out by some functions.
 * Turn it into an array with VectorToArray and release it with FreeMem, or do
 * both with VectorByValToArray. */
typedef struct SR_UINT_VECTOR SR_UINT_VECTOR;

/* A new task-allocator copy of the vector's values and their number in *count;
 * null with *count 0 for an empty or null vector. The vector stays the
 * caller's. */
SR_API uint32_t* SR_CALL VectorToArray(const SR_UINT_VECTOR* vector, uint32_t* count);
/* The same, then releases the vector (which may no longer be used). */
SR_API uint32_t* SR_CALL VectorByValToArray(SR_UINT_VECTOR* vector, uint32_t* count);
/* A new system string with the NUL-terminated text in *out (empty for null). */
SR_API void SR_CALL CreateWString(const SR_WCHAR* text, SR_BSTR* out);
/* The shared release function: destroys an object or block the library
 * handed out for release and returns its memory; null is accepted. */
SR_API void SR_CALL FreeMem(void* object);
/* The MD5 of the bytes as 32 lower-case hexadecimal digits in *out. False
 * (with an empty string) when data is null and length is not 0. */
SR_API SR_BOOL SR_CALL CSRBaseCreateMD5(const void* data, uint32_t length, SR_BSTR* out);
/* The MIME type of a file from its first bytes and its name (either may be
 * missing) in *out; "application/octet-stream" when neither tells. False
 * (with an empty string) when data is null and length is not 0. */
SR_API SR_BOOL SR_CALL CSRBaseGetMime(const void* data, uint32_t length, const SR_WCHAR* fileName,
                                      SR_BSTR* out);

/* ---- Global state: folders, flags, hand-over, sync log, resources ---------- */

/* An opaque window handle of the user interface; 0 is not a window. */
typedef uintptr_t SR_HWND;

/* Receives a text for the duration of the call (the library frees it after
 * the callback returns). */
typedef void(SR_CALL* SR_STRING_RESULT_CALLBACK)(const SR_WCHAR* text);

/* Modes of Global_ExecuteTask: dispatch hands a task that must run on the
 * user interface's thread to the global callback; now (and any other mode)
 * runs it at once: the user interface calls it so from its own thread with the
 * task the global callback received. */
#define SR_EXECUTE_DISPATCH 0u
#define SR_EXECUTE_NOW 1u

/* The settings key path, "Software\Scrivora", in *out. */
SR_API SR_BOOL SR_CALL Global_GetRegistryPath(SR_BSTR* out);
/* The application data, database and log folders in *out, each ending with a
 * "/" and created when missing. */
SR_API SR_BOOL SR_CALL Global_GetScrivoraPath(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetDatabasePath(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetLogPath(SR_BSTR* out);
/* The previous version's data and database folders in *out. */
SR_API SR_BOOL SR_CALL Global_GetScrivora31Path(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetScrivora31DatabasePath(SR_BSTR* out);
/* Remembers the main window and the calling thread as its thread; false for
 * 0. */
SR_API SR_BOOL SR_CALL Global_SetMainFrameWindow(SR_HWND window);
/* Set the shutdown flags worker threads poll; each returns the old value. */
SR_API SR_BOOL SR_CALL Global_SetTerminatingFlag(SR_BOOL flag);
SR_API SR_BOOL SR_CALL Global_SetClosingBaseFlag(SR_BOOL flag);
/* Runs a deferred task the library handed to the global callback (or hands
 * it over, see the modes) and takes its ownership: the task is destroyed
 * once it has run. True when it ran successfully or was handed over; false
 * for null. */
SR_API SR_BOOL SR_CALL Global_ExecuteTask(void* task, uint32_t mode);
/* Calls back with the in-memory sync log (the last 1000 lines, each ended by
 * CR LF) and clears its changed flag; false (no call) for a null callback. */
SR_API SR_BOOL SR_CALL Global_GetSyncLogText(SR_STRING_RESULT_CALLBACK callback);
/* Replaces the run-time resources with those of an XML document whose root is
 * RES; false (the previous resources stay) for null, malformed XML or another
 * root. */
SR_API SR_BOOL SR_CALL Global_LoadResources(const SR_WCHAR* document);

/* ---- Database objects, units of work and the shared release function ------ */

/* A database object and a unit of work on one. Opaque; each is released with
 * its delete function (null is accepted). */
typedef struct SR_DATABASE SR_DATABASE;
typedef struct SR_TRAN SR_TRAN;

/* A code and a text for the caller; the caller frees the text with
 * SysFreeString. */
typedef struct SR_ERROR_RECORD {
  int32_t code;
  SR_BSTR text;
} SR_ERROR_RECORD;

/* A new database object, closed; null when out of memory. */
SR_API SR_DATABASE* SR_CALL CSRBaseCreateInstance(void);

/* The shared release function (FreeMem) under its other names: each destroys
 * the object the library handed out (its clean-up runs) and returns its
 * memory; null is accepted. */
SR_API void SR_CALL AutoTranDeleteInstance(void* object);
SR_API void SR_CALL CSRBaseDeleteInstance(void* object);
SR_API void SR_CALL CNoteLoaderDeleteInstance(void* object);
SR_API void SR_CALL DeleteSRBaseCallback(void* object);
SR_API void SR_CALL DeleteExternalEditorMgrCallback(void* object);
SR_API void SR_CALL DeleteFolderImportCallback(void* object);
SR_API void SR_CALL DeleteGlobalCallback(void* object);
SR_API void SR_CALL DeleteInstance(void* object);
SR_API void SR_CALL DeleteScreenCaptureCallback(void* object);
SR_API void SR_CALL ExtEditorMgr_DeleteInstance(void* object);
SR_API void SR_CALL FolderImportMgr_DeleteInstance(void* object);
SR_API void SR_CALL Haystack_DeleteInstance(void* object);
SR_API void SR_CALL SyncServiceDelete(void* object);

/* ---- Units of work --------------------------------------------------------- */

/* The code AutoTranCommit puts in its result record when the commit failed. */
#define SR_TRAN_COMMIT_FAILED 8

/* A new, empty unit of work registered with the database (which must outlive
 * it); null for a null database. Released with AutoTranDeleteInstance, which
 * unregisters it. */
SR_API SR_TRAN* SR_CALL AutoTranCreateInstance(SR_DATABASE* database);
/* Writes the unit of work's changes under one change number. The record's
 * code is set to 0 first; on failure it becomes SR_TRAN_COMMIT_FAILED and its
 * text "Transaction commit failed: <error name>, error: \"<text>\"" (or
 * without the error part). Committed or not, the unit of work is empty and
 * unregistered afterwards. False (record untouched) for null. */
SR_API SR_BOOL SR_CALL AutoTranCommit(SR_TRAN* tran, SR_ERROR_RECORD* result);
/* Drops every pending change and unregisters the unit of work. */
SR_API void SR_CALL AutoTranFail(SR_TRAN* tran);
/* Drops every pending change; the unit of work stays registered. */
SR_API void SR_CALL AutoTranReset(SR_TRAN* tran);
/* The memory size of the items held (0 for null). */
SR_API int32_t SR_CALL AutoTranSize(SR_TRAN* tran);
/* The uids of the notes created or changed in the unit of work, in a
 * task-allocator array (free with CoTaskMemFree) and their number; true when
 * there is at least one. */
SR_API SR_BOOL SR_CALL AutoTranGetTranNotes(SR_TRAN* tran, uint32_t** uids, uint32_t* count);

/* ---- Callback objects ------------------------------------------------------ */

/* Each callback object is created with empty delegates (an empty delegate is
 * skipped), given its delegates in order by its set function (null objects are
 * ignored) and handed to the library function that uses it. Delegates are
 * called on whichever thread does the work. Objects of later families (sync
 * engine, capture control, folder watcher, editor manager) cross as void*. */

/* Database callbacks, in registration order. A deny flag is valid for the
 * call only; each callback sees it as the previous one left it. */
typedef struct SR_SRBASE_CALLBACK SR_SRBASE_CALLBACK;
typedef void(SR_CALL* SR_CAN_UPGRADE_DELEGATE)(SR_TRAN* tran, SR_BOOL* deny);
typedef void(SR_CALL* SR_CAN_OPEN_DELEGATE)(SR_DATABASE* database, SR_BOOL* deny);
typedef void(SR_CALL* SR_DATABASE_DELEGATE)(SR_DATABASE* database);
typedef void(SR_CALL* SR_QUOTA_EXCEEDED_DELEGATE)(SR_TRAN* tran, SR_BOOL* deny);
typedef void(SR_CALL* SR_COMMITTED_DELEGATE)(SR_TRAN* tran, uint32_t flags);
/* Registers the new object with the database (when not null) until either is
 * released; release it with DeleteSRBaseCallback. That release waits until a
 * delegate of the object running on another thread has returned: a delegate
 * that waits for the releasing thread (hands it work synchronously) never
 * returns, and the release never ends. */
SR_API SR_SRBASE_CALLBACK* SR_CALL CreateSRBaseCallback(SR_DATABASE* database);
SR_API void SR_CALL SetSRBaseCallbackDelegates(SR_SRBASE_CALLBACK* callback,
                                               SR_CAN_UPGRADE_DELEGATE canUpgrade,
                                               SR_CAN_OPEN_DELEGATE canOpen,
                                               SR_DATABASE_DELEGATE onOpened,
                                               SR_DATABASE_DELEGATE onClosing,
                                               SR_QUOTA_EXCEEDED_DELEGATE onQuotaExceeded,
                                               SR_COMMITTED_DELEGATE onCommitted);

/* Synchronisation events. */
typedef struct SR_SYNC_CALLBACK SR_SYNC_CALLBACK;
typedef void(SR_CALL* SR_SYNC_EVENT_DELEGATE)(void* engine, uint32_t flags);
typedef void(SR_CALL* SR_SYNC_TRAN_DELEGATE)(void* engine, SR_TRAN* tran, uint32_t kinds);
typedef void(SR_CALL* SR_SYNC_PROGRESS_DELEGATE)(uint32_t done, uint32_t total, SR_BOOL* cancel);
typedef void(SR_CALL* SR_SYNC_STATUS_DELEGATE)(uint32_t status);
typedef void(SR_CALL* SR_SYNC_LOG_LINE_DELEGATE)(uint32_t status, const SR_WCHAR* text);
SR_API SR_SYNC_CALLBACK* SR_CALL CreateSyncCallback(void);
SR_API void SR_CALL SetSyncCallbackDelegates(SR_SYNC_CALLBACK* callback,
                                             SR_SYNC_EVENT_DELEGATE onSyncStarted,
                                             SR_SYNC_EVENT_DELEGATE onSyncFinished,
                                             SR_SYNC_TRAN_DELEGATE onBeforeCommit,
                                             SR_SYNC_TRAN_DELEGATE onCommitted,
                                             SR_SYNC_PROGRESS_DELEGATE onProgress,
                                             SR_SYNC_STATUS_DELEGATE onStatus,
                                             SR_SYNC_LOG_LINE_DELEGATE onLogLine,
                                             SR_SYNC_STATUS_DELEGATE onError);
/* Clears the delegates, then frees the object; null is accepted. */
SR_API void SR_CALL DeleteSyncCallback(SR_SYNC_CALLBACK* callback);

/* Clipboard capture events. The object is reference counted and starts with
 * one reference. */
typedef struct SR_CLIPBOARD_CAPTURE_CALLBACK SR_CLIPBOARD_CAPTURE_CALLBACK;
typedef void(SR_CALL* SR_CAPTURE_CONTROL_DELEGATE)(void* control);
typedef void(SR_CALL* SR_CAPTURE_FAILED_DELEGATE)(void* control, uint32_t reason);
SR_API SR_CLIPBOARD_CAPTURE_CALLBACK* SR_CALL CreateClipboardCaptureCallback(void);
SR_API void SR_CALL SetClipboardCaptureCallbackDelegates(SR_CLIPBOARD_CAPTURE_CALLBACK* callback,
                                                         SR_CAPTURE_CONTROL_DELEGATE created,
                                                         SR_CAPTURE_CONTROL_DELEGATE destroyed,
                                                         SR_CAPTURE_CONTROL_DELEGATE captured,
                                                         SR_CAPTURE_FAILED_DELEGATE failed);
/* Drops one reference; the object is freed when none is left. */
SR_API void SR_CALL DeleteClipboardCaptureCallback(SR_CLIPBOARD_CAPTURE_CALLBACK* callback);

/* Screen capture events; the captured image arrives as PNG bytes. Released
 * with DeleteScreenCaptureCallback. */
typedef struct SR_SCREEN_CAPTURE_CALLBACK SR_SCREEN_CAPTURE_CALLBACK;
typedef void(SR_CALL* SR_NOTIFY_DELEGATE)(void);
typedef void(SR_CALL* SR_CAPTURED_IMAGE_DELEGATE)(void* png, uint32_t length);
SR_API SR_SCREEN_CAPTURE_CALLBACK* SR_CALL CreateScreenCaptureCallback(void);
SR_API void SR_CALL SetScreenCaptureCallbackDelegates(SR_SCREEN_CAPTURE_CALLBACK* callback,
                                                      SR_NOTIFY_DELEGATE started,
                                                      SR_NOTIFY_DELEGATE cancelled,
                                                      SR_CAPTURED_IMAGE_DELEGATE captured);

/* Watched-folder import events; each answers whether to go on (scan, import,
 * keep watching). Released with DeleteFolderImportCallback. */
typedef struct SR_FOLDER_IMPORT_CALLBACK SR_FOLDER_IMPORT_CALLBACK;
typedef SR_BOOL(SR_CALL* SR_FOLDER_SCAN_DELEGATE)(void* watcher, const SR_WCHAR* folder);
typedef SR_BOOL(SR_CALL* SR_FOLDER_IMPORT_FILE_DELEGATE)(void* watcher, uint32_t notebook,
                                                         const SR_WCHAR* path, uint64_t size);
typedef SR_BOOL(SR_CALL* SR_FOLDER_SCAN_END_DELEGATE)(void* watcher, const SR_WCHAR* folder,
                                                      uint32_t imported);
SR_API SR_FOLDER_IMPORT_CALLBACK* SR_CALL CreateFolderImportCallback(void);
SR_API void SR_CALL SetFolderImportCallbackDelegates(SR_FOLDER_IMPORT_CALLBACK* callback,
                                                     SR_FOLDER_SCAN_DELEGATE beginScan,
                                                     SR_FOLDER_IMPORT_FILE_DELEGATE importFile,
                                                     SR_FOLDER_SCAN_END_DELEGATE endScan);

/* External editor events. Released with DeleteExternalEditorMgrCallback. */
typedef struct SR_EXTERNAL_EDITOR_MGR_CALLBACK SR_EXTERNAL_EDITOR_MGR_CALLBACK;
typedef void(SR_CALL* SR_EDITOR_OPENED_DELEGATE)(void* manager, uint32_t resource, uint32_t index);
typedef void(SR_CALL* SR_EDITOR_UPDATED_DELEGATE)(void* manager, uint32_t oldResource,
                                                  uint32_t oldIndex, uint32_t newResource,
                                                  uint32_t newIndex);
SR_API SR_EXTERNAL_EDITOR_MGR_CALLBACK* SR_CALL CreateExternalEditorMgrCallback(void);
SR_API void SR_CALL SetExternalEditorMgrCallbackDelegates(SR_EXTERNAL_EDITOR_MGR_CALLBACK* callback,
                                                          SR_EDITOR_OPENED_DELEGATE opened,
                                                          SR_EDITOR_UPDATED_DELEGATE updated);

/* The number of a resource's page images for printed pages. */
typedef struct SR_URL_GENERATING_CALLBACK SR_URL_GENERATING_CALLBACK;
typedef int32_t(SR_CALL* SR_URL_NUMBER_DELEGATE)(uint32_t resource);
SR_API SR_URL_GENERATING_CALLBACK* SR_CALL CreateUrlGeneratingCallback(void);
SR_API void SR_CALL SetUrlGeneratingCallbackDelegates(SR_URL_GENERATING_CALLBACK* callback,
                                                      SR_URL_NUMBER_DELEGATE number);
/* Frees the object; null is accepted. */
SR_API void SR_CALL DeleteUrlGeneratingCallback(SR_URL_GENERATING_CALLBACK* callback);

/* The global callback: receives the deferred tasks that must run on the user
 * interface's thread (run each with Global_ExecuteTask and SR_EXECUTE_NOW).
 * The first object created becomes the process-wide global callback and stays
 * so until it is released with DeleteGlobalCallback. */
typedef struct SR_GLOBAL_CALLBACK SR_GLOBAL_CALLBACK;
typedef void(SR_CALL* SR_EXECUTE_TASK_DELEGATE)(void* task);
SR_API SR_GLOBAL_CALLBACK* SR_CALL CreateGlobalCallback(void);
SR_API void SR_CALL SetGlobalCallbackDelegates(SR_GLOBAL_CALLBACK* callback,
                                               SR_EXECUTE_TASK_DELEGATE executeTask);

/* ---- Database: opening, closing, settings, attribute identifiers ----------- */

/* Opens the store file at `path` (an empty file becomes a new store; a
 * missing file or a folder fails), closing an open one first; `reserved` is
 * ignored. On success the sync log's file follows the database. False on
 * failure, the object then closed. */
SR_API SR_BOOL SR_CALL CSRBaseOpen(SR_DATABASE* database, const SR_WCHAR* path,
                                   const void* reserved, int* error);
/* Closes the sync log's file, then the store; true at once when it is closed.
 * False, the store staying open, while another thread still holds a
 * connection (each thread calls CSRBaseCloseThreadConnection first). */
SR_API SR_BOOL SR_CALL CSRBaseClose(SR_DATABASE* database, int* error);
/* Releases the calling thread's connection; false when it had none. */
SR_API SR_BOOL SR_CALL CSRBaseCloseThreadConnection(SR_DATABASE* database, int* error);
/* Runs SQL text on the calling thread's connection. On failure *errorText
 * receives SQLite's message and the result is false; *errorText is always
 * filled (free it with SysFreeString). */
SR_API SR_BOOL SR_CALL CSRBaseExecSQL(SR_DATABASE* database, const SR_WCHAR* sql,
                                      SR_BSTR* errorText);
/* The store's settings document (root DATABASE with its SYNC element) as
 * indented XML in *text, a NUL-terminated task-allocator string the caller
 * frees with CoTaskMemFree. */
SR_API SR_BOOL SR_CALL CSRBaseLoadBaseProperties(SR_DATABASE* database, SR_WCHAR** text,
                                                 int* error);
/* Stores a settings document; its root must be DATABASE. With a null
 * transaction the change is committed at once. */
SR_API SR_BOOL SR_CALL CSRBaseSaveBaseProperties(SR_DATABASE* database, SR_TRAN* tran,
                                                 const SR_WCHAR* text, int* error);

/* The open store's aid of an attribute or list, for callers' own SQL (0 for
 * a null or never-opened database). */
SR_API uint32_t SR_CALL CSRBaseAidContent(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidNotebook(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidCategory(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidResources(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidDateCreated(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidResourceData(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidTagList(SR_DATABASE* database);

/* ---- Database families: items, notes, notebooks, tags, resources, account - */

/* Common shape: the database comes first; a function that changes data takes
 * an optional unit of work next (null: the change runs in a unit of work of
 * its own, committed at once with flags 0, and a failed commit makes the
 * result false or 0; otherwise the change waits for AutoTranCommit). Items are
 * uids; an item of another kind than the function names, an unknown uid, a
 * closed or null database and null out-pointers give the zero result (false,
 * 0, 0.0, null) without touching the error flag. Getters of a missing value
 * return the type's zero. Text out-parameters always receive a string (free
 * it with SysFreeString); uid arrays and byte blocks out come from the task
 * allocator (free with CoTaskMemFree), null with a count or length of 0 when
 * there are none. A null array in with a count of 0 is an empty list. Dates
 * are day numbers. */

/* The error record of CSRBaseGetNotebookOldNotes: `failed` is set to 1 on
 * failure and `text` then points to a static text the caller never frees. */
typedef struct SR_STATIC_ERROR_RECORD {
  int32_t failed;
  const SR_WCHAR* text;
} SR_STATIC_ERROR_RECORD;

/* A notebook's information. The caller sets uid; the library fills the rest:
 * type (FLAGS & 0x6), name (the uid in decimal when it has none), publishing
 * URI, description, isDefault (1 for the default notebook) and the uids of
 * its notes (uid 0: every active note). The strings are the caller's to free
 * with SysFreeString, the uid array with CoTaskMemFree. */
typedef struct SR_NOTEBOOK_INFO {
  uint32_t uid;
  int32_t type;
  SR_BSTR name;
  SR_BSTR publishingUri;
  SR_BSTR description;
  int32_t isDefault;
  uint32_t* notes;
  int32_t noteCount;
} SR_NOTEBOOK_INFO;

/* Generic items. */
/* A new item of any type with the zero guid, in no list; 0 on failure. */
SR_API uint32_t SR_CALL CSRBaseCreateItem(SR_DATABASE* database, SR_TRAN* tran,
                                          const SR_WCHAR* name, uint32_t type, int* error);
/* Removes an item with its links (CSRBaseDeleteCategory is the same). */
SR_API SR_BOOL SR_CALL CSRBaseDeleteItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                         int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error);
/* Removes each item; returns how many were removed. */
SR_API int32_t SR_CALL CSRBaseDeleteItems(SR_DATABASE* database, SR_TRAN* tran,
                                          const uint32_t* uids, uint32_t count, int* error);
/* The item's guid; the zero guid when it has none or cannot be read. */
SR_API SR_GUID SR_CALL CSRBaseGetItemGuid(SR_DATABASE* database, uint32_t uid);
/* The data size of a resource. */
SR_API uint32_t SR_CALL CSRBaseGetItemDataSize(SR_DATABASE* database, uint32_t uid, int* error);
/* The uids of the attribute definitions. */
SR_API SR_BOOL SR_CALL CSRBaseGetAttributes(SR_DATABASE* database, uint32_t** uids,
                                            uint32_t* count, int* error);
/* The item's name in *out; with `fallback`, the uid in decimal when it has
 * none. False when the text is empty. */
SR_API SR_BOOL SR_CALL CSRBaseGetDisplayName(SR_DATABASE* database, SR_BSTR* out, uint32_t uid,
                                             SR_BOOL fallback, int* error);
/* Names any item (CSRBaseSetNoteTitle is the same); null stores the empty
 * text. */
SR_API SR_BOOL SR_CALL CSRBaseSetDisplayName(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* text, int* error);
/* Note list orders of CSRBaseSortNotes. */
#define SR_SORT_TITLE 0
#define SR_SORT_AUTHOR 1
#define SR_SORT_CREATED 2
#define SR_SORT_UPDATED 3
#define SR_SORT_SOURCE_URL 4
#define SR_SORT_NOTEBOOK 5
#define SR_SORT_TAGS 6
#define SR_SORT_SIZE 7
#define SR_SORT_SYNC 8
/* Sorts the notes in place (text case-insensitively, missing values first
 * when ascending). A uid that is not a listed note drops out: the sorted uids
 * fill the array from its start and *count becomes their number. False for
 * an unknown order (the array untouched). */
SR_API SR_BOOL SR_CALL CSRBaseSortNotes(SR_DATABASE* database, uint32_t* uids, uint32_t* count,
                                        uint32_t order, SR_BOOL descending, int* error);

/* Lists and counts. CSRBaseGetNotes gives the active notes, then the trashed
 * ones; CSRBaseGetActiveNotes takes the count out before the array out. */
SR_API SR_BOOL SR_CALL CSRBaseGetNotes(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                       int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetActiveNotes(SR_DATABASE* database, uint32_t* count,
                                             uint32_t** uids, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetDeletedNotes(SR_DATABASE* database, uint32_t** uids,
                                              uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetCategories(SR_DATABASE* database, uint32_t** uids,
                                            uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetCategoriesExt(SR_DATABASE* database, uint32_t** uids,
                                               uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResources(SR_DATABASE* database, uint32_t** uids,
                                           uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNotebooks(SR_DATABASE* database, uint32_t** uids,
                                           uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetSavedSearches(SR_DATABASE* database, uint32_t** uids,
                                               uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetQueries(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                         int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetLocations(SR_DATABASE* database, uint32_t** uids,
                                           uint32_t* count, int* error);
SR_API int32_t SR_CALL CSRBaseGetActiveNotesCount(SR_DATABASE* database, int* error);
SR_API int32_t SR_CALL CSRBaseGetDeletedNotesCount(SR_DATABASE* database, int* error);
SR_API int32_t SR_CALL CSRBaseGetNotebooksCount(SR_DATABASE* database, int* error);

/* Notes. */
/* A new note, active (trash 0) or in the trash (trash 1); 0 on failure. */
SR_API uint32_t SR_CALL CSRBaseCreateNote(SR_DATABASE* database, SR_TRAN* tran,
                                          const SR_WCHAR* title, uint32_t trash, int* error);
/* Moves an active note to the trash; a note already there is removed for
 * good. */
SR_API SR_BOOL SR_CALL CSRBaseDeleteNote(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                         int* error);
SR_API int32_t SR_CALL CSRBaseDeleteNotes(SR_DATABASE* database, SR_TRAN* tran,
                                          const uint32_t* uids, uint32_t count, int* error);
/* Takes a note out of the trash (an active note stays as it is). */
SR_API SR_BOOL SR_CALL CSRBaseRestoreNote(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          int* error);
SR_API SR_BOOL SR_CALL CSRBaseIsDeletedNote(SR_DATABASE* database, uint32_t uid, int* error);
/* Does nothing and returns 0 (takes the arguments of CSRBaseDeleteNotes
 * without the flag). */
SR_API int32_t SR_CALL CSRBaseUndeleteNotes(SR_DATABASE* database, SR_TRAN* tran,
                                            const uint32_t* uids, uint32_t count);
/* Text attributes; setters store null as the empty text. Getters of the
 * form (database, uid, out, error) return whether the note has the value;
 * CSRBaseGetNoteAuthor returns the text itself (null when the note cannot be
 * read). */
SR_API SR_BOOL SR_CALL CSRBaseSetNoteTitle(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                           const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteTitle(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                           int* error);
/* Content goes to the ink index when it is a short ink note; its length and
 * digest follow. */
SR_API SR_BOOL SR_CALL CSRBaseSetNoteContent(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteContent(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                             int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteSource(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteSource(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                            int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteAuthor(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error);
SR_API SR_BSTR SR_CALL CSRBaseGetNoteAuthor(SR_DATABASE* database, uint32_t uid, int* error);
/* The source URL of a note or a resource (CSRBaseSetResourceSourceURL is the
 * same). */
SR_API SR_BOOL SR_CALL CSRBaseSetNoteSourceURL(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteSourceURL(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                               int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteSourceApp(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteSourceApp(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                               int* error);
/* Dates; the created and updated ones serve notes and resources alike (the
 * Resource functions of the same names are the same). */
SR_API SR_BOOL SR_CALL CSRBaseSetNoteCreatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                 uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetNoteCreatedDate(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteUpdatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                 uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetNoteUpdatedDate(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteSubjectDate(SR_DATABASE* database, SR_TRAN* tran,
                                                 uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetNoteSubjectDate(SR_DATABASE* database, uint32_t uid, int* error);
/* Coordinates (0.0 when missing or unreadable). */
SR_API SR_BOOL SR_CALL CSRBaseSetNoteLatitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              double value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteLongitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               double value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteAltitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              double value, int* error);
SR_API double SR_CALL CSRBaseGetNoteLatitude(SR_DATABASE* database, uint32_t uid, int* error);
SR_API double SR_CALL CSRBaseGetNoteLongitude(SR_DATABASE* database, uint32_t uid, int* error);
SR_API double SR_CALL CSRBaseGetNoteAltitude(SR_DATABASE* database, uint32_t uid, int* error);
/* Tags of a note: read, replace, add to, remove from. */
SR_API SR_BOOL SR_CALL CSRBaseGetNoteTags(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                          uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseAddNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDelNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error);
/* The note's notebook (0 for none); setting 0 takes it out of its notebook. */
SR_API uint32_t SR_CALL CSRBaseGetNoteNotebook(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNoteNotebook(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              uint32_t notebook, int* error);
/* The stored content's size plus its resources' data sizes. */
SR_API uint32_t SR_CALL CSRBaseGetNoteSize(SR_DATABASE* database, uint32_t uid, int* error);
/* Whether the note has changes the next synchronisation uploads. */
SR_API SR_BOOL SR_CALL CSRBaseNoteSyncRequired(SR_DATABASE* database, uint32_t uid, int* error);
/* The index of the note's stored content (1 SRML, 4 ink); -1 for none. */
SR_API int32_t SR_CALL CSRBaseGetNoteContentType(SR_DATABASE* database, uint32_t uid, int* error);
/* The OR of the recognition status of the note's resources: from the root
 * element recoIndex of their recognition data, docType unknown 0x1, printed
 * 0x2, speech 0x4, handwritten 0x8, picture 0x10 and objType image 0x100,
 * ink 0x200, audio 0x400, video 0x800, document 0x1000. */
SR_API int32_t SR_CALL CSRBaseGetNoteRecoStatus(SR_DATABASE* database, uint32_t uid, int* error);

/* Notebooks. */
SR_API uint32_t SR_CALL CSRBaseCreateNotebook(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error);
/* Each of these three commits a unit of work of its own. A published
 * notebook gets its URI, its description (none when null or empty) and its
 * sorting. */
SR_API uint32_t SR_CALL CSRBaseCreateLocalNotebook(SR_DATABASE* database, const SR_WCHAR* name,
                                                   int* error);
SR_API uint32_t SR_CALL CSRBaseCreateSynchronizedNotebook(SR_DATABASE* database,
                                                          const SR_WCHAR* name, int* error);
SR_API uint32_t SR_CALL CSRBaseCreatePublishedNotebook(SR_DATABASE* database, const SR_WCHAR* name,
                                                       const SR_WCHAR* publishingUri,
                                                       const SR_WCHAR* description,
                                                       uint32_t sortField, SR_BOOL ascending,
                                                       int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteNotebook(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error);
SR_API int32_t SR_CALL CSRBaseDeleteNotebooks(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error);
/* Notebook types: 0 synchronised, 2 local, 4 published. */
SR_API int32_t SR_CALL CSRBaseGetNotebookType(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNotebookType(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              uint32_t type, int* error);
/* Sorting: the field (0 or 1) and whether ascending. */
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookSorting(SR_DATABASE* database, uint32_t uid,
                                                 int32_t* field, SR_BOOL* ascending, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNotebookSorting(SR_DATABASE* database, SR_TRAN* tran,
                                                 uint32_t uid, uint32_t field, SR_BOOL ascending,
                                                 int* error);
/* The same decoding of a given flags value; returns ascending. */
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookSortingFromFlags(const void* reserved, uint32_t flags,
                                                          int32_t* field, SR_BOOL* ascending);
SR_API uint32_t SR_CALL CSRBaseGetDefaultNotebook(SR_DATABASE* database, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetDefaultNotebook(SR_DATABASE* database, SR_TRAN* tran,
                                                 uint32_t uid, int* error);
/* Setting a null or empty text removes it; the getters always return true. */
SR_API SR_BOOL SR_CALL CSRBaseSetNotebookDescription(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetNotebookPublishingURI(SR_DATABASE* database, SR_TRAN* tran,
                                                       uint32_t uid, const SR_WCHAR* text,
                                                       int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookDescription(SR_DATABASE* database, uint32_t uid,
                                                     SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookPublishingURI(SR_DATABASE* database, uint32_t uid,
                                                       SR_BSTR* out, int* error);
/* The notebook's active notes. */
SR_API SR_BOOL SR_CALL CSRBaseGetNoteBookNotes(SR_DATABASE* database, uint32_t uid,
                                               uint32_t** uids, uint32_t* count, int* error);
/* The trashed notes that came from the notebook, as a library-side vector
 * in *notes (turn it into an array with VectorByValToArray); null and the
 * record filled on failure. */
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookOldNotes(SR_DATABASE* database, uint32_t uid,
                                                  SR_UINT_VECTOR** notes,
                                                  SR_STATIC_ERROR_RECORD* error);
SR_API int32_t SR_CALL CSRBaseGetNotebookNotesCount(SR_DATABASE* database, uint32_t uid,
                                                    int* error);
/* Replaces the notebook's notes (each leaves its previous notebook) / takes
 * the given notes out of it. */
SR_API SR_BOOL SR_CALL CSRBaseSetNotebookNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDelNotebookNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error);
/* Fills the record whose uid the caller set; false for an unknown notebook
 * (the strings are filled all the same). */
SR_API SR_BOOL SR_CALL CSRBaseGetNotebookInfo(SR_DATABASE* database, SR_NOTEBOOK_INFO* info,
                                              int* error);
/* A task-allocator array of one record per uid, in order (null for a count
 * of 0); the caller frees each record's strings and notes, then the array. */
SR_API SR_NOTEBOOK_INFO* SR_CALL CSRBaseGetNotebookInfos(SR_DATABASE* database,
                                                         const uint32_t* uids, uint32_t count,
                                                         int* error);
/* After the service refused the notebook's notes: they and their resources
 * are to be uploaded whole again. Needs a unit of work (nothing happens
 * without one); returns the change of the pending upload total. */
SR_API int64_t SR_CALL CSRBaseSetNotebookQuotaHit(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, int* error);
/* The stored sizes of the notebook's notes and their resources. */
SR_API int64_t SR_CALL CSRBaseGetNotebookQuotaHit(SR_DATABASE* database, uint32_t uid,
                                                  int* error);

/* Tags (categories), saved searches, queries and locations. */
SR_API uint32_t SR_CALL CSRBaseCreateCategory(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error);
/* Removes tags or locations (CSRBaseDeleteLocations is the same). */
SR_API int32_t SR_CALL CSRBaseDeleteCategories(SR_DATABASE* database, SR_TRAN* tran,
                                               const uint32_t* uids, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetCategoryNotes(SR_DATABASE* database, uint32_t uid,
                                               uint32_t** uids, uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseAddCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDelCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error);
/* The hierarchy: a tag has at most one parent. CSRBaseGetParentCategories
 * gives the ancestors, nearest first. CSRBaseCheckForCircularReference is
 * true when `other` is the tag itself or one of its ancestors: check it
 * before making `other` a child of the tag. */
SR_API SR_BOOL SR_CALL CSRBaseGetSubCategories(SR_DATABASE* database, uint32_t uid,
                                               uint32_t** uids, uint32_t* count, int* error);
SR_API uint32_t SR_CALL CSRBaseGetParentCategory(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetParentCategories(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t** uids, uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetParentCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                uint32_t parent, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetSubCategories(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* children, uint32_t count,
                                               int* error);
SR_API SR_BOOL SR_CALL CSRBaseAddSubCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             uint32_t child, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDelSubCategories(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               int* error);
SR_API SR_BOOL SR_CALL CSRBaseCheckForCircularReference(SR_DATABASE* database, uint32_t tag,
                                                        uint32_t other, int* error);
/* Saved searches. CSRBaseGetSavedSearch gives the query text and the low
 * byte of its flags; false when the search has no query stored. The delete
 * functions remove saved searches or queries (CSRBaseDeleteQuery and
 * CSRBaseDeleteQueries are the same). */
SR_API uint32_t SR_CALL CSRBaseCreateSavedSearch(SR_DATABASE* database, SR_TRAN* tran,
                                                 const SR_WCHAR* name, const SR_WCHAR* query,
                                                 int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetSavedSearch(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* query, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetSavedSearch(SR_DATABASE* database, uint32_t uid, SR_BSTR* query,
                                             const void* reserved, uint8_t* flags, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteSavedSearch(SR_DATABASE* database, SR_TRAN* tran,
                                                uint32_t uid, int* error);
SR_API int32_t SR_CALL CSRBaseDeleteSavedSearches(SR_DATABASE* database, SR_TRAN* tran,
                                                  const uint32_t* uids, uint32_t count,
                                                  int* error);
/* Queries: text, notes, hierarchy and the digest of the caller's query
 * definitions (32 hexadecimal digits). */
SR_API uint32_t SR_CALL CSRBaseCreateQuery(SR_DATABASE* database, SR_TRAN* tran,
                                           const SR_WCHAR* name, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetQueryQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error);
SR_API SR_BSTR SR_CALL CSRBaseGetQueryQuery(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetQueryNotes(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                            uint32_t* count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetSubQueries(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const uint32_t* children, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetParentQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             uint32_t parent, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetQueriesMd5(SR_DATABASE* database, SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetQueriesMd5(SR_DATABASE* database, SR_TRAN* tran,
                                            const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          int* error);
SR_API int32_t SR_CALL CSRBaseDeleteQueries(SR_DATABASE* database, SR_TRAN* tran,
                                            const uint32_t* uids, uint32_t count, int* error);
/* Locations. */
SR_API uint32_t SR_CALL CSRBaseCreateLocation(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteLocation(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error);
SR_API int32_t SR_CALL CSRBaseDeleteLocations(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error);

/* Resources. */
SR_API uint32_t SR_CALL CSRBaseCreateResource(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error);
/* A new resource named `name` holding the bytes (with their size and MD5),
 * listed by the note; its uid, 0 on failure. */
SR_API uint32_t SR_CALL CSRBaseAddNoteResource(SR_DATABASE* database, SR_TRAN* tran, uint32_t note,
                                               const SR_WCHAR* name, const void* data,
                                               uint32_t length, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteResource(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error);
SR_API int32_t SR_CALL CSRBaseDeleteResources(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error);
/* The data of a resource, or with `alternative` of the first alternative
 * resource of the note `uid` (false when it has none). */
SR_API SR_BOOL SR_CALL CSRBaseGetNoteResource(SR_DATABASE* database, uint32_t uid,
                                              SR_BOOL alternative, void** data, uint32_t* length,
                                              int* error);
/* The data of the first of the note's resources named exactly `hash`. */
SR_API SR_BOOL SR_CALL CSRBaseGetNoteResourceByHash(SR_DATABASE* database, uint32_t note,
                                                    const SR_WCHAR* hash, void** data,
                                                    uint32_t* length, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetNoteResourceItems(SR_DATABASE* database, uint32_t note,
                                                   uint32_t** uids, uint32_t* count, int* error);
SR_API int32_t SR_CALL CSRBaseGetNoteResourcesCount(SR_DATABASE* database, uint32_t note,
                                                    int* error);
SR_API SR_BOOL SR_CALL CSRBaseHasAlternativeResources(SR_DATABASE* database, uint32_t note,
                                                      int* error);
/* Text attributes. The MIME type reads as CSRBaseGetResourceMime (the text
 * itself) or CSRBaseGetResourceDataType (found or not); camera model,
 * recognition type and file name getters always return true. Recognition
 * data keeps its MD5 beside it; an empty text removes both. */
SR_API SR_BOOL SR_CALL CSRBaseSetResourceMime(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              const SR_WCHAR* text, int* error);
SR_API SR_BSTR SR_CALL CSRBaseGetResourceMime(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceDataType(SR_DATABASE* database, uint32_t uid,
                                                  SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceSourceURL(SR_DATABASE* database, SR_TRAN* tran,
                                                   uint32_t uid, const SR_WCHAR* text, int* error);
SR_API SR_BSTR SR_CALL CSRBaseGetResourceSourceURL(SR_DATABASE* database, uint32_t uid,
                                                   int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceCameraMake(SR_DATABASE* database, SR_TRAN* tran,
                                                    uint32_t uid, const SR_WCHAR* text,
                                                    int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceCameraMake(SR_DATABASE* database, uint32_t uid,
                                                    SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceCameraModel(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceCameraModel(SR_DATABASE* database, uint32_t uid,
                                                     SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceRecoType(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceRecoType(SR_DATABASE* database, uint32_t uid,
                                                  SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceFileName(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceFileName(SR_DATABASE* database, uint32_t uid,
                                                  SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceRecognition(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error);
SR_API SR_BSTR SR_CALL CSRBaseGetResourceRecognition(SR_DATABASE* database, uint32_t uid,
                                                     int* error);
/* Numbers. */
SR_API SR_BOOL SR_CALL CSRBaseSetResourceWidth(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetResourceWidth(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceHeight(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetResourceHeight(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceDuration(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetResourceDuration(SR_DATABASE* database, uint32_t uid,
                                                   int* error);
/* Dates. */
SR_API SR_BOOL SR_CALL CSRBaseSetResourceTimestamp(SR_DATABASE* database, SR_TRAN* tran,
                                                   uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetResourceTimestamp(SR_DATABASE* database, uint32_t uid,
                                                  int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceCreatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetResourceCreatedDate(SR_DATABASE* database, uint32_t uid,
                                                    int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetResourceUpdatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, double date, int* error);
SR_API double SR_CALL CSRBaseGetResourceUpdatedDate(SR_DATABASE* database, uint32_t uid,
                                                    int* error);
/* The attachment flag; the setter commits a unit of work of its own. */
SR_API SR_BOOL SR_CALL CSRBaseSetResourceAttachment(SR_DATABASE* database, uint32_t uid,
                                                    SR_BOOL value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetResourceAttachment(SR_DATABASE* database, uint32_t uid,
                                                    int* error);

/* Account and synchronisation data of the store. */
SR_API double SR_CALL CSRBaseGetSyncLastTime(SR_DATABASE* database, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetSyncLastTime(SR_DATABASE* database, SR_TRAN* tran, double date,
                                              int* error);
SR_API int64_t SR_CALL CSRBaseGetSyncUploaded(SR_DATABASE* database, int* error);
SR_API int64_t SR_CALL CSRBaseGetAcctUploadLimit(SR_DATABASE* database, int* error);
/* The bytes the pending changes add to the next upload, read afresh. */
SR_API int64_t SR_CALL CSRBaseGetQuotaHitDelta(SR_DATABASE* database, int* error);
SR_API double SR_CALL CSRBaseGetAcctUploadLimitEnd(SR_DATABASE* database, int* error);
SR_API uint32_t SR_CALL CSRBaseGetUserPrivilegeLevel(SR_DATABASE* database, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetUserEmailAddress(SR_DATABASE* database, SR_BSTR* out,
                                                  int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetUserIncomingEmailAddress(SR_DATABASE* database, SR_BSTR* out,
                                                          int* error);
/* The account's credentials, kept encrypted; a null or empty text removes
 * its value. Reading succeeds only when both are there. The setters here
 * commit a unit of work of their own. */
SR_API SR_BOOL SR_CALL CSRBaseSetUserNameAndPassword(SR_DATABASE* database, const SR_WCHAR* user,
                                                     const SR_WCHAR* password, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetUserNameAndPassword(SR_DATABASE* database, SR_BSTR* user,
                                                     SR_BSTR* password, int* error);
/* The old pass phrase and the old password share one value (the later call
 * wins); the hint is kept apart. */
SR_API SR_BOOL SR_CALL CSRBaseSetOldPassphrase(SR_DATABASE* database, const SR_WCHAR* text,
                                               int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetOldPassphraseHint(SR_DATABASE* database, const SR_WCHAR* text,
                                                   int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetOldPassword(SR_DATABASE* database, const SR_WCHAR* text,
                                             int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetOldPassphrase(SR_DATABASE* database, SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetOldPassphraseHint(SR_DATABASE* database, SR_BSTR* out,
                                                   int* error);

/* Advertisements. The plain setters commit a unit of work of their own; the
 * WithinTransaction setters work in the caller's and return false at once
 * for a null one, the WithinTransaction getters read through it and return
 * 0 for a null one. */
SR_API SR_BOOL SR_CALL CSRBaseSetAdId(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                      int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdIdWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                       uint32_t uid, uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdId(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdWidth(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                         int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdWidthWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t uid, uint32_t value,
                                                          int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdWidth(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdHeight(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                          int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdHeightWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                           uint32_t uid, uint32_t value,
                                                           int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdHeight(SR_DATABASE* database, uint32_t uid, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdDisplaySeconds(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdDisplaySecondsWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdDisplaySeconds(SR_DATABASE* database, uint32_t uid,
                                                   int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdAdvertiserName(SR_DATABASE* database, uint32_t uid,
                                                  const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdAdvertiserNameWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   const SR_WCHAR* text,
                                                                   int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdAdvertiserName(SR_DATABASE* database, uint32_t uid,
                                                  SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdDestinationUrl(SR_DATABASE* database, uint32_t uid,
                                                  const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdDestinationUrlWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   const SR_WCHAR* text,
                                                                   int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdDestinationUrl(SR_DATABASE* database, uint32_t uid,
                                                  SR_BSTR* out, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageUrl(SR_DATABASE* database, uint32_t uid,
                                            const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageUrlWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                             uint32_t uid, const SR_WCHAR* text,
                                                             int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdImageUrl(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                            int* error);
/* The image bytes; the transaction variant bears a doubled name. */
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageData(SR_DATABASE* database, uint32_t uid, const void* data,
                                             uint32_t length, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageDataCSRBaseSetAdImageDataWithinTransaction(
    SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, const void* data, uint32_t length,
    int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdImageData(SR_DATABASE* database, uint32_t uid, void** data,
                                             uint32_t* length, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageType(SR_DATABASE* database, uint32_t uid,
                                             const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImageTypeWithinTransaction(SR_DATABASE* database,
                                                              SR_TRAN* tran, uint32_t uid,
                                                              const SR_WCHAR* text, int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdImageType(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                             int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdScore(SR_DATABASE* database, uint32_t uid, double score,
                                         int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdScoreWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t uid, double score, int* error);
/* The score in *score (0.0 when missing); false when the ad has none. */
SR_API SR_BOOL SR_CALL CSRBaseGetAdScore(SR_DATABASE* database, uint32_t uid, double* score,
                                         int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionTime(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionTimeWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdImpressionTime(SR_DATABASE* database, uint32_t uid,
                                                   int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdImpressionTimeWithinTransaction(SR_DATABASE* database,
                                                                    SR_TRAN* tran, uint32_t uid,
                                                                    int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionCount(SR_DATABASE* database, uint32_t uid,
                                                   uint32_t value, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionCountWithinTransaction(SR_DATABASE* database,
                                                                    SR_TRAN* tran, uint32_t uid,
                                                                    uint32_t value, int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdImpressionCount(SR_DATABASE* database, uint32_t uid,
                                                    int* error);
SR_API uint32_t SR_CALL CSRBaseGetAdImpressionCountWithinTransaction(SR_DATABASE* database,
                                                                     SR_TRAN* tran, uint32_t uid,
                                                                     int* error);
/* The collection of advertisements. CSRBaseDeleteAllAds needs a unit of
 * work. */
SR_API SR_BOOL SR_CALL CSRBaseGetAds(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                     int* error);
SR_API SR_BOOL SR_CALL CSRBaseGetAdsWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                      uint32_t** uids, uint32_t* count,
                                                      int* error);
SR_API int32_t SR_CALL CSRBaseGetAdsCount(SR_DATABASE* database, int* error);
SR_API int32_t SR_CALL CSRBaseGetAdsCountWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                           int* error);
SR_API SR_BOOL SR_CALL CSRBaseIsAd(SR_DATABASE* database, uint32_t uid, int* error);
SR_API int32_t SR_CALL CSRBaseDeleteAds(SR_DATABASE* database, SR_TRAN* tran,
                                        const uint32_t* uids, uint32_t count, int* error);
SR_API SR_BOOL SR_CALL CSRBaseDeleteAllAds(SR_DATABASE* database, SR_TRAN* tran, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdsLastSyncTime(SR_DATABASE* database, double date, int* error);
SR_API SR_BOOL SR_CALL CSRBaseSetAdsLastSyncTimeWithinTransaction(SR_DATABASE* database,
                                                                  SR_TRAN* tran, double date,
                                                                  int* error);
SR_API double SR_CALL CSRBaseGetAdsLastSyncTime(SR_DATABASE* database, int* error);
SR_API double SR_CALL CSRBaseGetAdsLastSyncTimeWithinTransaction(SR_DATABASE* database,
                                                                 SR_TRAN* tran, int* error);

/* ---- Note content ---------------------------------------------------------- */

/* What a note's stored content holds, for the note list's icons: a word of
 * flags (0x1 text, 0x2 image, 0x4 audio, 0x8 ink, 0x10 encrypted text, 0x20
 * check box, 0x40 attachment, 0x80 more than one attachment, 0x100 text file,
 * 0x200 PDF, 0x1000 word-processing document, 0x2000 spreadsheet, 0x4000
 * presentation, 0x8000 attachment of another type). 0 when the note has no
 * stored content, does not exist or the store cannot be read. */
SR_API uint32_t SR_CALL GetNoteSummary(SR_DATABASE* database, uint32_t note);

/* ---- Note loader ----------------------------------------------------------- */

/* Reads what a note list shows of many notes, from the committed state of the
 * store (never a unit of work): one record per note. Holds only the database,
 * which must outlive it. */
typedef struct SR_NOTE_LOADER SR_NOTE_LOADER;

/* What the loader reads of one note. The strings are NUL-terminated UTF-16
 * texts owned by the record (empty when the note has no such value) and go
 * with it; dates are day numbers. Missing values are 0 or empty. */
typedef struct SR_NOTE_SUMMARY {
  uint32_t uid;
  uint32_t notebook; /* its notebook, or for a trashed note its former one */
  const SR_WCHAR* title;
  const SR_WCHAR* author;
  const SR_WCHAR* content; /* only with SR_LOAD_NOTE_CONTENT */
  const SR_WCHAR* tags;    /* names sorted without regard to case, joined with ", ";
                              only with SR_LOAD_NOTE_TAGS */
  double created;
  double updated;
  double deleted;
  double subjectDate;
  const SR_WCHAR* source;
  const SR_WCHAR* sourceUrl;
  const SR_WCHAR* sourceApplication;
  double latitude; /* 0 when missing or not a number */
  double longitude;
  double altitude;
  SR_BOOL isDeleted; /* in the trash */
  SR_BOOL syncRequired;
  uint32_t size; /* content bytes plus the data of its resources */
} SR_NOTE_SUMMARY;

/* Load flags. */
#define SR_LOAD_NOTE_CONTENT 0x1u
#define SR_LOAD_NOTE_TAGS 0x2u

/* A new loader on the database; null for a null database. Released with
 * CNoteLoaderDeleteInstance (or DeleteInstance). CreateInstance is the same
 * function. */
SR_API SR_NOTE_LOADER* SR_CALL CNoteLoaderCreateInstance(SR_DATABASE* database);
SR_API SR_NOTE_LOADER* SR_CALL CreateInstance(SR_DATABASE* database);
/* Allocates a record, stores it in *record and fills it for the note `uid`
 * (a uid that does not exist gives a record with only its uid set). The
 * caller releases the record with FreeMem, also when the call failed after
 * handing it out (an error flag set, a closed store). False, with no record,
 * for a null loader or a null `record`. */
SR_API SR_BOOL SR_CALL CNoteLoaderLoadNote(SR_NOTE_LOADER* loader, uint32_t uid,
                                           SR_NOTE_SUMMARY** record, uint32_t flags, int* error);
/* Loads one record per uid, in order, and returns a task-allocator block of
 * `count` record pointers: the caller frees each record with FreeMem and the
 * block with CoTaskMemFree. Null for a count of 0, a null loader or null uids;
 * when a load fails nothing stays allocated. */
SR_API SR_NOTE_SUMMARY** SR_CALL CNoteLoaderLoadNotes(SR_NOTE_LOADER* loader, const uint32_t* uids,
                                                      uint32_t count, uint32_t flags, int* error);

/* ---- Note content conversion: SRML to HTML and HTML to SRML ---------------- */

/* Strings a conversion delegate receives by reference (SR_BSTR*) are system
 * strings the library allocated for the call. A delegate that replaces one
 * frees the old string with SysFreeString and stores a new one (from
 * SysAllocString or SysAllocStringLen); the library frees whatever it finds
 * there after the call. Any delegate may be null: it is skipped and the values
 * stay as they were. Delegates run on the converting thread. */

/* An image of the note: *source holds its hash on entry and may become the
 * address to show; *width may change (-1 means 100%, 0 none). */
typedef void(SR_CALL* SR_SRML_IMAGE_DELEGATE)(SR_BSTR* source, int32_t* width);
/* An audio or PDF resource: *hash holds its hash; *html receives the HTML to
 * show for it (empty: nothing is shown). */
typedef void(SR_CALL* SR_SRML_RESOURCE_HTML_DELEGATE)(SR_BSTR* hash, SR_BSTR* html);
/* An encrypted block, shown as the placeholder image
 * "sr-resource://database/pprotect:<number>": its cipher text, its number
 * (1 for the first in the note) and its hint, cipher and length attributes
 * (empty when absent). The texts are lent for the call. */
typedef void(SR_CALL* SR_SRML_CRYPT_DELEGATE)(const SR_WCHAR* cipherText, int32_t number,
                                              const SR_WCHAR* hint, const SR_WCHAR* cipher,
                                              const SR_WCHAR* length);

/* The HTML document the user interface shows for a note's SRML (UTF-8, NUL
 * terminated). *html receives the UTF-8 HTML followed by one NUL, allocated
 * with CoTaskMemAlloc (free it with CoTaskMemFree), and *length its size in
 * bytes counting the NUL. Check boxes become images addressed
 * "sr-resource://database/check<0|1>:<number>". Only SRML's elements and
 * attributes reach the HTML. False, with *html null and *length 0, for null or
 * empty SRML and for SRML that is not well-formed. The record's code is set to
 * 0 first; when an exception stops the call it is 4 and its text (the
 * caller's to free) the system's message. */
SR_API SR_BOOL SR_CALL ConvertSRMLtoHTML(const char* srml, char** html,
                                         SR_SRML_IMAGE_DELEGATE image,
                                         SR_SRML_RESOURCE_HTML_DELEGATE audio,
                                         SR_SRML_RESOURCE_HTML_DELEGATE pdf,
                                         SR_SRML_CRYPT_DELEGATE crypt, uint32_t* length,
                                         SR_ERROR_RECORD* error);

/* Answers of the resource delegate of ConvertHTMLtoSRML. */
#define SR_RESOURCE_MEDIA 0 /* a resource of the note: *hash and *type filled */
#define SR_RESOURCE_IMAGE 1 /* keep it as an image with its address */
/* (any other answer drops the image) */

/* An image of the edited HTML: *address holds its address (an image inside a
 * "srms://" link gets the link's address); fill *hash (hexadecimal MD5) and
 * *type (MIME type) and answer SR_RESOURCE_MEDIA, or answer
 * SR_RESOURCE_IMAGE, or anything else to drop the image. Without a delegate
 * every image is kept as an image. */
typedef int32_t(SR_CALL* SR_HTML_RESOURCE_DELEGATE)(SR_BSTR* address, SR_BSTR* hash, SR_BSTR* type);
/* The encrypted block behind placeholder <number>: fill its cipher text,
 * hint, cipher and length. A block left without cipher text is written
 * empty. */
typedef void(SR_CALL* SR_HTML_CRYPT_DELEGATE)(int32_t number, SR_BSTR* cipherText, SR_BSTR* hint,
                                              SR_BSTR* cipher, SR_BSTR* length);

/* The SRML to store for edited, pasted or clipped HTML (UTF-8, NUL
 * terminated): repaired, stripped of everything SRML does not allow (script,
 * styles, event handlers, foreign elements, addresses other than http, https,
 * ftp and, for links, file and mailto), check-box, lock and resource images
 * turned back into sr-todo, sr-crypt and sr-media, and validated against the
 * SRML DTD. True only for valid SRML. *srml receives UTF-8 SRML followed by
 * one NUL (CoTaskMemAlloc; free with CoTaskMemFree) and *length its size
 * counting the NUL whenever the conversion got as far as validating, so SRML
 * that does not validate is handed out too (with false); otherwise *srml is
 * null and *length 0. The record's code is set to 0 first; when an exception
 * stops the call it is 4 and its text (the caller's to free) the system's
 * message. */
SR_API SR_BOOL SR_CALL ConvertHTMLtoSRML(const char* html, char** srml, uint32_t* length,
                                         SR_HTML_RESOURCE_DELEGATE resource,
                                         SR_HTML_CRYPT_DELEGATE crypt, SR_ERROR_RECORD* error);

/* ---- Synchronisation: sync service, sync engine ---------------------------- */

/* The sync family sets its error flag to 2, not 1, when an exception stopped
 * the call. A sync service object is one service account: where the service
 * is, the client's name and consumer credentials, and the sign-in with its
 * token; a sync engine synchronises one database through one service. Both
 * are opaque; the engine is the `engine` argument of the sync callback's
 * delegates. */
typedef struct SR_SYNC_SERVICE SR_SYNC_SERVICE;
typedef struct SR_SYNC SR_SYNC;

/* A new service object (null when out of memory). `host` may end in ':' and
 * a port number (no port: TLS on 443); null or empty takes the configured
 * service host. `consumerKey` and `consumerSecret` are in the scrambled form
 * the user interface shares with the library; null or empty take the
 * configured ones. `adLanguage`: its first two characters, "en" when null or
 * empty. The database (may be null) receives the user's account values and
 * must outlive the object. Release it with SyncServiceDelete. */
SR_API SR_SYNC_SERVICE* SR_CALL SyncServiceCreate(SR_DATABASE* database, const SR_WCHAR* host,
                                                  const SR_WCHAR* clientName,
                                                  const SR_WCHAR* consumerKey,
                                                  const SR_WCHAR* consumerSecret,
                                                  const SR_WCHAR* adLanguage);

/* Results of SyncServiceAuthenticate. */
#define SR_AUTH_TRANSPORT_FAILURE 0
#define SR_AUTH_INVALID_USERNAME 1
#define SR_AUTH_INVALID_PASSWORD 2
#define SR_AUTH_VERSION_REJECTED 4
#define SR_AUTH_FAILED 5
#define SR_AUTH_SIGNED_IN 6
/* Checks the client version and signs in. On failure the record's code
 * becomes 5 and its text says why ("Invalid Username", "Invalid password",
 * "userStore.checkVersion", "unknown_error", the transport's failure text, or
 * "Authentication failed: " and the failure's text); the caller frees the
 * text with SysFreeString. The record is untouched on success. */
SR_API int32_t SR_CALL SyncServiceAuthenticate(SR_SYNC_SERVICE* service, const SR_WCHAR* user,
                                               const SR_WCHAR* password, SR_ERROR_RECORD* error);
/* Refreshes the token when 90 % of its lifetime has passed, then calls back
 * with it (empty when signed out). */
SR_API void SR_CALL SyncServiceGetAuthToken(SR_SYNC_SERVICE* service,
                                            SR_STRING_RESULT_CALLBACK callback, int* error);
/* Makes the token expire now, so the next run signs in again. */
SR_API void SR_CALL SyncServiceExpireAuthToken(SR_SYNC_SERVICE* service);
/* Refreshes the token when it is due; true when a refresh happened. */
SR_API SR_BOOL SR_CALL SyncRefreshAuth(SR_SYNC_SERVICE* service, int* error);

/* A new engine on the database and the service (both must outlive it); the
 * callback (may be null) receives the engine's events until SyncDelete.
 * Null for a null database or service. */
SR_API SR_SYNC* SR_CALL SyncCreate(SR_DATABASE* database, SR_SYNC_SERVICE* service,
                                   SR_SYNC_CALLBACK* callback);
/* Detaches the callback and destroys the engine; null is accepted. */
SR_API void SR_CALL SyncDelete(SR_SYNC* engine);
/* Asks the running synchronisation to stop; safe from any thread. */
SR_API void SR_CALL SyncCancelSync(SR_SYNC* engine);
/* The notes the last run received (SyncGetUpdatedNotes) or sent
 * (SyncGetSentNotes), as a task-allocator array the caller frees with
 * CoTaskMemFree, and their number; true when there is at least one. Valid
 * until the next run starts. */
SR_API SR_BOOL SR_CALL SyncGetUpdatedNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                           int* error);
SR_API SR_BOOL SR_CALL SyncGetSentNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                        int* error);

/* ---- Derived note text ------------------------------------------------------ */

/* Brings the attributes a note derives from its content up to date in the
 * unit of work `tran` (one of this database's; the caller commits it):
 * content length and digest, the title of the first line (a title the user
 * chose stays), the plain text for the full-text index, and the source the
 * note's hint flags name. False when the unit of work cannot give the note,
 * or when the note already has a source (the rest is done all the same). */
SR_API SR_BOOL SR_CALL CSRBaseUpdateNoteContentAttributes(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t note, int* error);

/* ---- Note filter ---------------------------------------------------------- */

/* A search over notes: a query given once, then applied to lists of
 * candidate notes. Opaque; made for one database (which must outlive it) and
 * used by one thread at a time. */
typedef struct SR_NOTE_FILTER SR_NOTE_FILTER;

/* A new filter with an empty query (every candidate passes); null for a null
 * database. */
SR_API SR_NOTE_FILTER* SR_CALL NoteFilterCreateInstance(SR_DATABASE* database);
/* Destroys the filter; null is accepted. */
SR_API void SR_CALL NoteFilterDeleteInstance(SR_NOTE_FILTER* filter);
/* Replaces the filter's query with `query` (NUL-terminated, not null);
 * `reserved` has no effect. True when the query reads. On a malformed query:
 * false, error->code set to 1 and error->text a new system string (the
 * caller frees it) holding the query from the offending item on, or the
 * notebook name that was not found; the filter keeps what was read before
 * the fault. Any other failure: false with error->code 1 and the text
 * untouched. */
SR_API SR_BOOL SR_CALL NoteFilterSetQuery(SR_NOTE_FILTER* filter, const SR_WCHAR* query,
                                          int32_t reserved, SR_ERROR_RECORD* error);
/* The candidates (uids, any order, duplicates allowed; a query naming a
 * notebook takes that notebook's notes instead) that satisfy the query, as a
 * task-allocator array in ascending order without duplicates (free with
 * CoTaskMemFree; null when empty) and their number. True when the run
 * completed, also with no result. */
SR_API SR_BOOL SR_CALL NoteFilterFilterNotes(SR_NOTE_FILTER* filter, const uint32_t* uids,
                                             uint32_t count, uint32_t** result,
                                             uint32_t* resultCount, int* error);

#endif /* SCRIVORA_SCRIVORA_H */
