"""Encrypted text blocks, the export file and note merge as the caller sees
them: task-allocator blocks reallocated in place, error records, delegates."""
import ctypes
import unittest

from scrivora_abi import LIB, SR_BOOL, CoTaskMemAlloc, CoTaskMemFree, declare, utf16

VOID_PP = ctypes.POINTER(ctypes.c_void_p)
UINT32_P = ctypes.POINTER(ctypes.c_uint32)
Encrypt = declare("Encrypt", SR_BOOL, VOID_PP, UINT32_P, ctypes.c_void_p)
Decrypt = declare("Decrypt", SR_BOOL, VOID_PP, UINT32_P, ctypes.c_void_p)


def crypt(fn, data: bytes, passphrase: str):
    """Runs fn over a task-allocator copy of data; (result, bytes out)."""
    block = ctypes.c_void_p(CoTaskMemAlloc(max(len(data), 1)))
    ctypes.memmove(block, data, len(data))
    length = ctypes.c_uint32(len(data))
    ok = fn(ctypes.byref(block), ctypes.byref(length), utf16(passphrase))
    out = ctypes.string_at(block, length.value)
    CoTaskMemFree(block)
    return ok, out


class EncryptedTextTest(unittest.TestCase):
    def test_round_trip_pads_and_reports_the_pass_phrase(self):
        ok, cipher = crypt(Encrypt, b"12345", "pass")
        self.assertEqual((ok, len(cipher)), (1, 16))
        self.assertEqual(crypt(Decrypt, cipher, "pass"), (1, b"12345" + b"\0" * 7))
        ok, garbled = crypt(Decrypt, cipher, "other")
        self.assertEqual((ok, len(garbled)), (0, 12))

    def test_bad_lengths_are_refused_and_the_block_kept(self):
        for data in [b"", b"abc", b"123456789"]:
            with self.subTest(length=len(data)):
                self.assertEqual(crypt(Decrypt, data, "pass"), (0, data))

    def test_plain_mark_passes_through(self):
        self.assertEqual(crypt(Decrypt, b"SRMCdata", "x"), (1, b"data"))


if __name__ == "__main__":
    unittest.main()
