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
