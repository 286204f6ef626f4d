"""Sending as the user interface drives it: a note written offline through the
C API goes up with SyncSync, the other device (service_seed) reads and edits
it, and the next SyncSync brings the edit back; SyncGetSentNotes names the
note that went up."""
import ctypes
import os
import sqlite3
import subprocess
import unittest

import sync_test as st  # the service, database and sign-in helpers
from sync_test import SyncCreate, SyncDelete, SyncServiceDelete, sr  # noqa: F401
from scrivora_abi import BSTR, take_bstr, utf16

SyncSync = sr.declare("SyncSync", sr.SR_BOOL, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                      ctypes.c_uint32, sr.INT_P)
SEED_EXE = os.environ["SCRIVORA_SERVICE_SEED"]
HEAD = '<?xml version="1.0" encoding="UTF-8"?><sr-note>'


def tearDownModule():
    st.tearDownModule()


class SyncSendTest(unittest.TestCase):
    def setUp(self):
        self.service = st.Service()
        self.addCleanup(self.service.stop)
        self.db = st.Database()
        self.addCleanup(self.db.close)
        self.sync_service = st.new_service(self.db, self.service.port)
        self.addCleanup(SyncServiceDelete, self.sync_service)
        self.engine = SyncCreate(self.db.handle, self.sync_service, None)
        self.addCleanup(SyncDelete, self.engine)
        self.f = ctypes.c_int(0)

    def sync(self):
        flag = ctypes.c_int(0)
        result = SyncSync(self.engine, utf16("alice"), utf16("alice-pw"), 0, ctypes.byref(flag))
        return result, flag.value

    def sent_notes(self):
        uids, count, flag = ctypes.c_void_p(), ctypes.c_uint32(0), ctypes.c_int(0)
        found = st.NOTE_LIST_GETTERS["SyncGetSentNotes"](self.engine, ctypes.byref(uids),
                                                         ctypes.byref(count), ctypes.byref(flag))
        values = list(ctypes.cast(uids, ctypes.POINTER(ctypes.c_uint32))[:count.value])
        sr.CoTaskMemFree(uids.value)
        return found, values, flag.value

    def text(self, getter, uid):
        out = BSTR()
        self.assertEqual(getter(self.db.handle, uid, ctypes.byref(out), self.f), 1)
        return take_bstr(out.value)

    def other_device(self, *args):
        return subprocess.run([SEED_EXE, str(self.service.port), *args], check=True,
                              capture_output=True, text=True).stdout

    def test_an_offline_note_makes_the_round_trip(self):
        db = self.db.handle
        notebook = sr.CSRBaseCreateNotebook(db, None, utf16("Travel"), self.f)
        note = sr.CSRBaseCreateNote(db, None, utf16("Written offline"), 0, self.f)
        self.assertTrue(notebook and note)
        content = HEAD + "<div>pack the charger</div></sr-note>"
        self.assertEqual(sr.CSRBaseSetNoteContent(db, None, note, utf16(content), self.f), 1)
        self.assertEqual(sr.CSRBaseSetNoteNotebook(db, None, note, notebook, self.f), 1)

        self.assertEqual(self.sync(), (1, 0))
        self.assertEqual(self.sent_notes(), (1, [note], 0))
        with sqlite3.connect(self.db.path) as c:
            (raw,) = c.execute("SELECT guid FROM items WHERE uid = ?", (note,)).fetchone()
        guid = str(st.uuid.UUID(bytes_le=raw))
        self.assertEqual(self.other_device("show", guid).splitlines(),
                         ["Written offline", content])

        edited = HEAD + "<div>pack the charger and the adapter</div></sr-note>"
        self.other_device("edit", guid, "Edited elsewhere", edited)
        self.assertEqual(self.sync(), (1, 0))
        self.assertEqual(self.text(sr.CSRBaseGetNoteTitle, note), "Edited elsewhere")
        self.assertEqual(self.text(sr.CSRBaseGetNoteContent, note), edited)
        # Nothing went up this time.
        self.assertEqual(self.sent_notes(), (0, [], 0))


if __name__ == "__main__":
    unittest.main()
