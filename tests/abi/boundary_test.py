"""System strings and the task allocator as the caller sees them."""
import ctypes
import unittest

from scrivora_abi import (CoTaskMemAlloc, CoTaskMemFree, CoTaskMemRealloc, SysAllocString,
                          SysAllocStringLen, SysFreeString, SysStringLen, take_bstr, utf16)


class SystemStrings(unittest.TestCase):
    def test_round_trip_with_length_prefix(self):
        buf = utf16("caf\u00e9 \u20ac")
        s = SysAllocString(buf)
        self.assertEqual(SysStringLen(s), 6)
        # the prefix holds the length in bytes, a NUL follows the text
        self.assertEqual(ctypes.c_uint32.from_address(s - 4).value, 12)
        self.assertEqual(ctypes.c_uint16.from_address(s + 12).value, 0)
        self.assertEqual(take_bstr(s), "caf\u00e9 \u20ac")

    def test_embedded_nul_kept_by_length(self):
        buf = utf16("a\0b")
        self.assertEqual(take_bstr(SysAllocStringLen(buf, 3)), "a\0b")

    def test_null_is_harmless(self):
        self.assertIsNone(SysAllocString(None))
        self.assertEqual(SysStringLen(None), 0)
        SysFreeString(None)
        CoTaskMemFree(None)


class TaskAllocator(unittest.TestCase):
    def test_alloc_realloc_free(self):
        p = CoTaskMemAlloc(8)
        ctypes.memmove(p, b"12345678", 8)
        p = CoTaskMemRealloc(p, 4096)
        self.assertEqual(ctypes.string_at(p, 8), b"12345678")
        CoTaskMemFree(p)


if __name__ == "__main__":
    unittest.main()
