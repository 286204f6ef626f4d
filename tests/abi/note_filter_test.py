"""The note filter as the user interface drives it: a filter made for an open
store, a query set (with the error record's flag and position text on a bad
query), candidate lists filtered into task-allocator arrays."""
import ctypes
import os
import shutil
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-filter-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)

NoteFilterCreateInstance = sr.declare("NoteFilterCreateInstance", ctypes.c_void_p,
                                      ctypes.c_void_p)
NoteFilterDeleteInstance = sr.declare("NoteFilterDeleteInstance", None, ctypes.c_void_p)
NoteFilterSetQuery = sr.declare("NoteFilterSetQuery", sr.SR_BOOL, ctypes.c_void_p,
                                ctypes.c_void_p, ctypes.c_int32,
                                ctypes.POINTER(sr.SR_ERROR_RECORD))
NoteFilterFilterNotes = sr.declare("NoteFilterFilterNotes", sr.SR_BOOL, ctypes.c_void_p,
                                   ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32,
                                   ctypes.POINTER(ctypes.c_void_p), sr.UINT32_P, sr.INT_P)

TEXT_AFL = 2
NOTE_TAG_SIDE = 0xD0  # a note's link to its tags


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class NoteFilterTest(sr.OpenStoreTest):
    folder = TEMP

    def setUp(self):
        super().setUp()
        self.filter = NoteFilterCreateInstance(self.db)
        self.assertTrue(self.filter)

    def tearDown(self):
        NoteFilterDeleteInstance(self.filter)
        super().tearDown()

    def add_note(self, uid, text, tag=None):
        """A note row with one index entry of its text and, optionally, a
        tag named `tag` (uid + 1) linked to it."""
        self.exec_sql("INSERT INTO items (uid, type) VALUES (%d, 1)" % uid)
        self.exec_sql("INSERT INTO fts_aux (uid, type) VALUES (%d, 1)" % uid)
        self.exec_sql("INSERT INTO fts (rowid, text) VALUES (last_insert_rowid(), '%s')" % text)
        if tag:
            self.exec_sql("INSERT INTO items (uid, type) VALUES (%d, 2)" % (uid + 1))
            self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (%d, 0, %d, X'%s')"
                          % (uid + 1, TEXT_AFL, (tag.encode() + b"\0").hex()))
            self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (%d, %d, %d, X'%s')"
                          % (uid, sr.CSRBaseAidCategory(self.db), NOTE_TAG_SIDE,
                             (uid + 1).to_bytes(4, "little").hex()))

    def set_query(self, query):
        """(result, code, position text) of NoteFilterSetQuery."""
        record = sr.SR_ERROR_RECORD(0, None)
        ok = NoteFilterSetQuery(self.filter, sr.utf16(query), 7, ctypes.byref(record))
        return ok, record.code, sr.take_bstr(record.text)

    def run_filter(self, uids, filter_handle=None):
        """(result, uids found, flag); the array is freed with CoTaskMemFree."""
        array = (ctypes.c_uint32 * len(uids))(*uids)
        out = ctypes.c_void_p(0xDEAD)
        count = ctypes.c_uint32(99)
        flag = ctypes.c_int(0)
        ok = NoteFilterFilterNotes(filter_handle or self.filter, array, len(uids),
                                   ctypes.byref(out), ctypes.byref(count), ctypes.byref(flag))
        found = []
        if out.value and ok:
            found = list(ctypes.cast(out, ctypes.POINTER(ctypes.c_uint32))[:count.value])
            sr.CoTaskMemFree(out)
        elif ok:
            self.assertEqual(count.value, 0)
        return ok, found, flag.value

    def test_queries_filter_candidates(self):
        self.add_note(900000, "paris hotel booking")
        self.add_note(900010, "camera gear", tag="Work")
        self.add_note(900020, "paris again")
        everything = [900020, 900000, 900010, 900000]
        cases = [
            ("", [900000, 900010, 900020]),
            ("paris", [900000, 900020]),
            ("pari -again", [900000]),
            ("tag:work", [900010]),
            ("any: hotel tag:WORK", [900000, 900010]),
            ("any:", []),
            ("paris OR camera", []),
        ]
        for query, expected in cases:
            with self.subTest(query=query):
                self.assertEqual(self.set_query(query), (1, 0, None))
                self.assertEqual(self.run_filter(everything), (1, expected, 0))
        self.assertEqual(self.set_query(""), (1, 0, None))
        self.assertEqual(self.run_filter([]), (1, [], 0))

    def test_query_errors_give_flag_and_position(self):
        cases = [
            ("x \"abc", "\"abc"),
            ("foo any:", "any:"),
            ("todo:maybe", "todo:maybe"),
            ("notebook:\"Nowhere Land\"", "Nowhere Land"),
            ("-", "-"),
        ]
        for query, position in cases:
            with self.subTest(query=query):
                self.assertEqual(self.set_query(query), (0, 1, position))
        # The filter stays usable and keeps what was read before the fault.
        self.add_note(900000, "paris")
        self.add_note(900010, "london")
        self.assertEqual(self.set_query("paris -\"open"), (0, 1, "-\"open"))
        self.assertEqual(self.run_filter([900000, 900010]), (1, [900000], 0))

    def test_failures_set_the_flag(self):
        record = sr.SR_ERROR_RECORD(0, None)
        self.assertEqual(NoteFilterSetQuery(self.filter, None, 0, ctypes.byref(record)), 0)
        self.assertEqual((record.code, record.text), (1, None))
        record = sr.SR_ERROR_RECORD(0, None)
        self.assertEqual(NoteFilterSetQuery(None, sr.utf16("x"), 0, ctypes.byref(record)), 0)
        self.assertEqual(record.code, 1)
        # More terms in one word than the index can take: a failed run, not
        # an empty result.
        self.assertEqual(self.set_query("a-" * 5000), (1, 0, None))
        ok, found, flag = self.run_filter([1, 2])
        self.assertEqual((ok, found, flag), (0, [], 1))
        flag = ctypes.c_int(0)
        self.assertEqual(NoteFilterFilterNotes(None, None, 0, None, None, ctypes.byref(flag)), 0)
        self.assertEqual(flag.value, 1)

    def test_create_and_delete_accept_null(self):
        self.assertIsNone(NoteFilterCreateInstance(None))
        NoteFilterDeleteInstance(None)


if __name__ == "__main__":
    unittest.main()
