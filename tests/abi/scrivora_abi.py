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
