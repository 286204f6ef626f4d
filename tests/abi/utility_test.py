"""The boundary helpers and byte utilities as the caller sees them: what comes
back, who frees it, and null pointers refused without a crash."""
import ctypes
import unittest

from scrivora_abi import (BSTR, CreateWString, CSRBaseCreateMD5, CSRBaseGetMime, FreeMem,
                          VectorByValToArray, VectorToArray, take_bstr, utf16)


def call_text(fn, *args):
    """Calls fn(*args, &out) and returns (result, text) with the string freed."""
    out = BSTR(0xDEAD)  # junk the library must overwrite
    result = fn(*args, ctypes.byref(out))
    return result, take_bstr(out.value)


class CreateWStringTest(unittest.TestCase):
    def test_copies_text_into_a_system_string(self):
        for text in ["", "plain", "caf\u00e9 \u20ac", "\U0001F4DD pair"]:
            with self.subTest(text=text):
                buf = utf16(text)
                self.assertEqual(call_text(CreateWString, buf), (None, text))

    def test_null_text_gives_empty_string_and_null_out_is_ignored(self):
        self.assertEqual(call_text(CreateWString, None), (None, ""))
        CreateWString(utf16("x"), None)


class CreateMD5Test(unittest.TestCase):
    def test_lower_case_hex_digest(self):
        cases = [
            (b"", "d41d8cd98f00b204e9800998ecf8427e"),
            (b"abc", "900150983cd24fb0d6963f7d28e17f72"),
            (b"\x00\xff" * 1000, None),
        ]
        for data, digest in cases:
            with self.subTest(data=data[:8]):
                ok, text = call_text(CSRBaseCreateMD5, data, len(data))
                self.assertEqual(ok, 1)
                self.assertRegex(text, "^[0-9a-f]{32}$")
                if digest:
                    self.assertEqual(text, digest)

    def test_null_pointers(self):
        self.assertEqual(call_text(CSRBaseCreateMD5, None, 0),
                         (1, "d41d8cd98f00b204e9800998ecf8427e"))
        self.assertEqual(call_text(CSRBaseCreateMD5, None, 5), (0, ""))
        self.assertEqual(CSRBaseCreateMD5(b"abc", 3, None), 0)


class GetMimeTest(unittest.TestCase):
    def test_content_then_name_then_default(self):
        cases = [
            (b"\xff\xd8\xff\xe0", "photo.png", "image/jpeg"),
            (b"%PDF-1.7", None, "application/pdf"),
            (b"plain", "Scan.JPG", "image/jpeg"),
            (b"", "voice.amr", "audio/amr"),
            (b"", "notes.txt", "application/octet-stream"),
            (b"", None, "application/octet-stream"),
        ]
        for data, name, mime in cases:
            with self.subTest(data=data, name=name):
                buf = utf16(name) if name is not None else None
                self.assertEqual(call_text(CSRBaseGetMime, data, len(data), buf), (1, mime))

    def test_null_pointers(self):
        self.assertEqual(call_text(CSRBaseGetMime, None, 0, utf16("a.gif")), (1, "image/gif"))
        self.assertEqual(call_text(CSRBaseGetMime, None, 4, utf16("a.gif")), (0, ""))
        self.assertEqual(CSRBaseGetMime(b"BM..", 4, None, None), 0)


class VectorsAndReleaseTest(unittest.TestCase):
    def test_null_vector_gives_no_array(self):
        for fn in (VectorToArray, VectorByValToArray):
            with self.subTest(fn=fn.__name__):
                count = ctypes.c_uint32(77)
                self.assertIsNone(fn(None, ctypes.byref(count)))
                self.assertEqual(count.value, 0)
                self.assertIsNone(fn(None, None))

    def test_release_of_null_is_harmless(self):
        FreeMem(None)


if __name__ == "__main__":
    unittest.main()
