"""Encrypted text blocks, the export file and note merge as the caller sees
them: task-allocator blocks reallocated in place, error records, delegates."""
import ctypes
import os
import shutil
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-export-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

# After the environment is ready.
from scrivora_abi import (RELEASE, SR_BOOL, SR_ERROR_RECORD, AutoTranCommit,  # noqa: E402
                          AutoTranCreateInstance, CoTaskMemAlloc, CoTaskMemFree, OpenStoreTest,
                          declare, take_bstr, utf16)

VOID_PP = ctypes.POINTER(ctypes.c_void_p)
UINT32_P = ctypes.POINTER(ctypes.c_uint32)
Encrypt = declare("Encrypt", SR_BOOL, VOID_PP, UINT32_P, ctypes.c_void_p)
Decrypt = declare("Decrypt", SR_BOOL, VOID_PP, UINT32_P, ctypes.c_void_p)

STEP = ctypes.CFUNCTYPE(None, ctypes.c_int32)
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(SR_BOOL))
SRExportExport = declare("SRExportExport", SR_BOOL, ctypes.c_void_p, ctypes.c_void_p, SR_BOOL,
                         UINT32_P, ctypes.c_uint32, STEP, STEP, PROGRESS,
                         ctypes.POINTER(SR_ERROR_RECORD))
SRImportImport = declare("SRImportImport", SR_BOOL, ctypes.c_void_p, ctypes.c_void_p,
                         ctypes.c_void_p, STEP, STEP, PROGRESS, ctypes.POINTER(SR_ERROR_RECORD))
MergeNotes = declare("MergeNotes", ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p, UINT32_P,
                     ctypes.c_uint32, SR_BOOL, ctypes.POINTER(ctypes.c_int))

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<sr-export export-date="20090314T152607Z">'
        '\r\n')


def note(title):
    return ("<note><title>%s</title><content><![CDATA[<sr-note>%s</sr-note>]]></content>"
            "<tag>abi</tag><resource><data>AAECAw==</data><mime>image/png</mime></resource>"
            "</note>" % (title, title))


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


class ExportImportTest(OpenStoreTest):
    folder = TEMP

    def setUp(self):
        super().setUp()
        self.calls = []
        self.cancel_at = None

        def on_progress(percent, cancel):
            self.calls.append(percent)
            if self.cancel_at is not None and len(self.calls) > self.cancel_at:
                cancel[0] = 1
        # Kept on the test so ctypes does not free them during the call.
        self.begin = STEP(lambda p: self.calls.append(("begin", p)))
        self.end = STEP(lambda p: self.calls.append(("end", p)))
        self.progress = PROGRESS(on_progress)

    def file(self, name, text=None):
        path = os.path.join(self.folder, name)
        if text is not None:
            with open(path, "wb") as f:
                f.write(text.encode("utf-8"))
        return path

    def import_file(self, path, notebook):
        record = SR_ERROR_RECORD(0, None)
        ok = SRImportImport(self.db, utf16(path), utf16(notebook), self.begin, self.end,
                            self.progress, ctypes.byref(record))
        return ok, record.code, take_bstr(record.text)

    def export(self, uids, path, include_tags=1):
        record = SR_ERROR_RECORD(0, None)
        array = (ctypes.c_uint32 * max(len(uids), 1))(*uids)
        ok = SRExportExport(self.db, utf16(path), include_tags, array, len(uids), self.begin,
                            self.end, self.progress, ctypes.byref(record))
        return ok, record.code, take_bstr(record.text)

    def note_uids(self):
        """The notes of the store, found by exporting each uid alone."""
        probe = self.file("probe.xml")
        return [uid for uid in range(98, 160) if self.export([uid], probe)[0] == 1]

    def test_import_then_export_through_the_delegates(self):
        source = self.file("in.xml", HEAD + note("one") + note("two") + "</sr-export>")
        self.assertEqual(self.import_file(source, "Trip"), (1, 0, None))
        self.assertEqual(self.calls[0], ("begin", 0))
        self.assertEqual(self.calls[-1], ("end", 100))
        uids = self.note_uids()
        self.assertEqual(len(uids), 2)

        self.calls = []
        target = self.file("out.xml")
        self.assertEqual(self.export(uids, target), (1, 0, None))
        self.assertEqual(self.calls, [("begin", 0), 0, 50, 100, ("end", 100)])
        with open(target, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertIn('application="SRExportTest/Windows" version="3.0"', text)
        self.assertEqual(text.count("<tag>abi</tag>"), 2)
        self.assertIn("AAECAw==", text)

    def test_failures_fill_the_error_record(self):
        missing = os.path.join(self.folder, "no", "such.xml")
        ok, code, text = self.export([], missing)
        self.assertEqual((ok, code), (0, 3))
        self.assertTrue(text.startswith('\nCan\'t open file: "' + missing + '", error: '), text)

        self.cancel_at = 0
        self.assertEqual(self.export([1], self.file("c.xml")), (0, 3, "EXPORT_CANCELLED"))
        self.cancel_at = None
        self.assertEqual(self.export([1], self.file("t.xml")), (0, 3, "INVALID_ITEM_TYPE"))

        self.assertEqual(self.import_file(missing, ""),
                         (0, 3, "CANT_OPEN_FILE (No such file or directory)"))
        broken = self.file("broken.xml", HEAD + note("cut")[:40])
        ok, code, text = self.import_file(broken, "Trip")
        self.assertEqual((ok, code), (0, 3))
        self.assertTrue(text.startswith("INCOMPLETE_DOC (Error in line 3, token "), text)

    def test_merge_notes_in_a_unit_of_work(self):
        source = self.file("m.xml", HEAD + note("left") + note("right") + "</sr-export>")
        self.assertEqual(self.import_file(source, "Trip")[0], 1)
        uids = self.note_uids()
        tran = AutoTranCreateInstance(self.db)
        flag = ctypes.c_int(0)
        array = (ctypes.c_uint32 * 2)(*uids)
        merged = MergeNotes(self.db, tran, array, 2, 1, ctypes.byref(flag))
        self.assertNotEqual(merged, 0)
        record = SR_ERROR_RECORD(0, None)
        self.assertEqual(AutoTranCommit(tran, ctypes.byref(record)), 1, take_bstr(record.text))
        self.assertEqual(MergeNotes(self.db, tran, array, 0, 0, ctypes.byref(flag)), 0)
        RELEASE["AutoTranDeleteInstance"](tran)
        self.assertEqual(flag.value, 0)
        # The sources went to the trash (where they are still notes).
        self.assertEqual(self.note_uids(), uids + [merged])


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
