"""GetNoteSummary as the note list calls it: the summary flags of a note's
stored content, 0 for a note without content, a missing note, a closed store
or a null database, and never an error flag (the export takes none)."""
import ctypes
import os
import shutil
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-summary-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)

GetNoteSummary = sr.declare("GetNoteSummary", ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32)

TEXT_AFL = 2  # TEXT values; the content's index sits in the high 16 bits
PROLOGUE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE sr-note SYSTEM "https://xml.scrivora.com/pub/srml.dtd">\n')


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class NoteSummaryTest(sr.OpenStoreTest):
    folder = TEMP

    def setUp(self):
        super().setUp()
        self.next_uid = 900000

    def add_note(self, content=None, index=1):
        """A note item stored the way the store keeps one, with its content
        (UTF-8 and a NUL) at the given index."""
        uid = self.next_uid
        self.next_uid += 1
        self.exec_sql("INSERT INTO items (uid, type) VALUES (%d, 1)" % uid)
        if content is not None:
            data = (content.encode("utf-8") + b"\0").hex()
            self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (%d, %d, %d, X'%s')"
                          % (uid, sr.CSRBaseAidContent(self.db), TEXT_AFL | index << 16, data))
        return uid

    def test_flags_of_stored_content(self):
        cases = [
            ('<sr-note><sr-media type="image/png" hash="ab"/></sr-note>', 1, 0x2),
            ('<sr-note>x<sr-media type="image/png" hash="ab"/></sr-note>', 1, 0x3),
            ('<sr-note><sr-media type="application/pdf" hash="a"/>'
             '<sr-media type="application/pdf" hash="b"/></sr-note>', 1, 0x2C0),
            ('<sr-note>caf\u00e9 <sr-todo/><sr-crypt>c2VjcmV0</sr-crypt></sr-note>', 1, 0x31),
            ('<sr-note><sr-media type="application/vnd.scrivora.ink" hash="cd"/></sr-note>', 4,
             0x8),
            ('<sr-note><sr-todo/><b></i>text</sr-note>', 1, 0x20),
            ('', 1, 0),
        ]
        for content, index, flags in cases:
            with self.subTest(content=content):
                note = self.add_note(PROLOGUE + content if content else content, index)
                self.assertEqual(GetNoteSummary(self.db, note), flags)

    def test_nothing_to_scan_gives_zero(self):
        without_content = self.add_note()
        self.assertEqual(GetNoteSummary(self.db, without_content), 0)
        self.assertEqual(GetNoteSummary(self.db, 123456789), 0)
        self.assertEqual(GetNoteSummary(self.db, 0), 0)
        self.assertEqual(GetNoteSummary(None, without_content), 0)

    def test_closed_store_gives_zero(self):
        note = self.add_note("<sr-note>x</sr-note>")
        self.assertEqual(GetNoteSummary(self.db, note), 1)
        self.assertEqual(sr.CSRBaseClose(self.db, ctypes.byref(self.flag)), 1)
        self.assertEqual(GetNoteSummary(self.db, note), 0)


if __name__ == "__main__":
    unittest.main()
