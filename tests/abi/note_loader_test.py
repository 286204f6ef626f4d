"""The note loader as a note list drives it: records read from the stored rows,
released with FreeMem, the block of CNoteLoaderLoadNotes with CoTaskMemFree,
both names of create and release, the load flags, and bad input."""
import ctypes
import os
import shutil
import struct
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-loader-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)



class SR_NOTE_SUMMARY(ctypes.Structure):
    _fields_ = [("uid", ctypes.c_uint32), ("notebook", ctypes.c_uint32),
                ("title", ctypes.c_void_p), ("author", ctypes.c_void_p),
                ("content", ctypes.c_void_p), ("tags", ctypes.c_void_p),
                ("created", ctypes.c_double), ("updated", ctypes.c_double),
                ("deleted", ctypes.c_double), ("subjectDate", ctypes.c_double),
                ("source", ctypes.c_void_p), ("sourceUrl", ctypes.c_void_p),
                ("sourceApplication", ctypes.c_void_p),
                ("latitude", ctypes.c_double), ("longitude", ctypes.c_double),
                ("altitude", ctypes.c_double),
                ("isDeleted", sr.SR_BOOL), ("syncRequired", sr.SR_BOOL),
                ("size", ctypes.c_uint32)]


RECORD_P = ctypes.POINTER(SR_NOTE_SUMMARY)
CREATE = {name: sr.declare(name, ctypes.c_void_p, ctypes.c_void_p)
          for name in ("CNoteLoaderCreateInstance", "CreateInstance")}
LoadNote = sr.declare("CNoteLoaderLoadNote", sr.SR_BOOL, ctypes.c_void_p, ctypes.c_uint32,
                      ctypes.POINTER(RECORD_P), ctypes.c_uint32, sr.INT_P)
LoadNotes = sr.declare("CNoteLoaderLoadNotes", ctypes.POINTER(RECORD_P), ctypes.c_void_p,
                       ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32, ctypes.c_uint32,
                       sr.INT_P)
CONTENT, TAGS = 0x1, 0x2
TEXT, DATE, NOTE_TAG_SIDE, NOTE_NOTEBOOK_SIDE, MEMBER_SIDE = 2, 3, 0xD0, 0x90, 0xA0
STRING_FIELDS = ("title", "author", "content", "tags", "source", "sourceUrl",
                 "sourceApplication")


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


def text(record, field):
    return sr.read_utf16z(getattr(record, field))


def utf8z(value):
    return value.encode("utf-8") + b"\0"


def links(*uids):
    return b"".join(struct.pack("<I", uid) for uid in sorted(uids))


class NoteLoaderTest(sr.OpenStoreTest):
    folder = TEMP

    def add_item(self, uid, item_type, name):
        self.exec_sql("INSERT INTO items (uid, type) VALUES (%d, %d)" % (uid, item_type))
        self.add_attr(uid, 0, TEXT, utf8z(name))

    def add_attr(self, uid, attr, afl, data):
        """A stored row; `attr` is an aid or the name of a well-known item."""
        aid = str(attr) if isinstance(attr, int) else (
            "(SELECT a.uid FROM attrs a JOIN items i ON i.uid = a.uid "
            "WHERE i.type = 0 AND a.aid = 0 AND a.afl = 2 AND a.data = X'%s')"
            % utf8z(attr).hex())
        self.exec_sql("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (%d, %s, %d, 0, X'%s')"
                      % (uid, aid, afl, data.hex()))

    def setUp(self):
        super().setUp()
        self.loader = CREATE["CNoteLoaderCreateInstance"](self.db)
        self.assertTrue(self.loader)
        self.add_item(900001, 5, "Work")
        self.add_item(900002, 2, "beta")
        self.add_item(900003, 2, "Alpha")
        self.note = 900010
        self.add_item(self.note, 1, "Caf\u00e9")
        self.add_attr(self.note, sr.CSRBaseAidContent(self.db), TEXT | 1 << 16,
                      utf8z("<sr-note>hi</sr-note>"))
        self.add_attr(self.note, sr.CSRBaseAidCategory(self.db), NOTE_TAG_SIDE,
                      links(900002, 900003))
        self.add_attr(self.note, sr.CSRBaseAidNotebook(self.db), NOTE_NOTEBOOK_SIDE,
                      links(900001))
        self.add_attr(self.note, "AUTHOR", TEXT, utf8z("Ann"))
        self.add_attr(self.note, "DATE_UPDATED", DATE, struct.pack("<d", 738001.5))
        self.add_attr(self.note, "LATITUDE", TEXT, utf8z("47.25"))
        self.add_attr(self.note, "ALTITUDE", TEXT, utf8z("high"))
        # Every other field gets a value of its own, so two fields swapped show.
        self.add_attr(self.note, "SOURCE", TEXT, utf8z("web.clip"))
        self.add_attr(self.note, "SOURCEURL", TEXT, utf8z("http://example.org/"))
        self.add_attr(self.note, "SOURCEAPP", TEXT, utf8z("clipper"))
        self.add_attr(self.note, "DATE_CREATED", DATE, struct.pack("<d", 738000.25))
        self.add_attr(self.note, "DATE_DELETED", DATE, struct.pack("<d", 738002.75))
        self.add_attr(self.note, "SUBJECT_DATE", DATE, struct.pack("<d", 738003.125))
        self.add_attr(self.note, "LONGITUDE", TEXT, utf8z("-122.5"))
        # Membership of a query is a tag link of another index: not a tag.
        self.add_item(900004, 2, "Zz query")
        self.add_attr(self.note, sr.CSRBaseAidCategory(self.db), NOTE_TAG_SIDE | 1 << 16,
                      links(900004))
        self.trashed = 900011
        self.add_item(self.trashed, 1, "old")
        self.add_attr(self.trashed, "DELETED_NOTES", MEMBER_SIDE, links(7))
        self.add_attr(self.trashed, "NOTEBOOKOLD", NOTE_NOTEBOOK_SIDE, links(900001))

    def tearDown(self):
        sr.RELEASE["CNoteLoaderDeleteInstance"](self.loader)
        super().tearDown()

    def load(self, uid, flags, loader=None):
        record = RECORD_P()
        error = ctypes.c_int(0)
        ok = LoadNote(loader or self.loader, uid, ctypes.byref(record), flags,
                      ctypes.byref(error))
        self.assertEqual((ok, error.value), (1, 0))
        values = {f: getattr(record.contents, f) for f, _ in SR_NOTE_SUMMARY._fields_}
        values.update({f: text(record.contents, f) for f in STRING_FIELDS})
        sr.FreeMem(record)
        return values

    def test_record_of_a_stored_note_under_both_names(self):
        self.assertEqual(ctypes.sizeof(SR_NOTE_SUMMARY), 128)
        for create, release in (("CreateInstance", "DeleteInstance"),
                                ("CNoteLoaderCreateInstance", "CNoteLoaderDeleteInstance")):
            with self.subTest(create=create):
                loader = CREATE[create](self.db)
                r = self.load(self.note, CONTENT | TAGS, loader)
                sr.RELEASE[release](loader)
                self.assertEqual((r["uid"], r["notebook"]), (self.note, 900001))
                self.assertEqual((r["title"], r["author"], r["content"], r["tags"]),
                                 ("Caf\u00e9", "Ann", "<sr-note>hi</sr-note>", "Alpha, beta"))
                self.assertEqual((r["created"], r["updated"], r["deleted"], r["subjectDate"]),
                                 (738000.25, 738001.5, 738002.75, 738003.125))
                self.assertEqual((r["latitude"], r["longitude"], r["altitude"]), (47.25, -122.5, 0))
                self.assertEqual((r["source"], r["sourceUrl"], r["sourceApplication"]),
                                 ("web.clip", "http://example.org/", "clipper"))
                self.assertEqual((r["isDeleted"], r["syncRequired"], r["size"]),
                                 (0, 0, len("<sr-note>hi</sr-note>")))

    def test_flags_choose_content_and_tag_text(self):
        for flags, content, tags in ((0, "", ""), (CONTENT, "<sr-note>hi</sr-note>", ""),
                                     (TAGS, "", "Alpha, beta")):
            with self.subTest(flags=flags):
                r = self.load(self.note, flags)
                self.assertEqual((r["content"], r["tags"]), (content, tags))

    def test_block_of_records_in_order(self):
        uids = (ctypes.c_uint32 * 3)(self.trashed, 4242424, self.note)
        error = ctypes.c_int(0)
        block = LoadNotes(self.loader, uids, 3, TAGS, ctypes.byref(error))
        self.assertEqual(error.value, 0)
        records = [block[i].contents for i in range(3)]
        self.assertEqual([r.uid for r in records], list(uids))
        self.assertEqual((records[0].isDeleted, records[0].notebook), (1, 900001))
        self.assertEqual([text(r, "title") for r in records], ["old", "", "Caf\u00e9"])
        self.assertEqual(text(records[2], "tags"), "Alpha, beta")
        for i in range(3):
            sr.FreeMem(block[i])
        sr.CoTaskMemFree(block)

    def test_bad_input_gives_the_zero_result_without_a_flag(self):
        error = ctypes.c_int(0)
        record = ctypes.cast(1, RECORD_P)  # a stale pointer the call must clear
        uids = (ctypes.c_uint32 * 1)(self.note)
        self.assertIsNone(CREATE["CreateInstance"](None))
        self.assertEqual(LoadNote(None, self.note, ctypes.byref(record), 0, ctypes.byref(error)), 0)
        self.assertFalse(record)
        self.assertEqual(LoadNote(self.loader, self.note, None, 0, ctypes.byref(error)), 0)
        self.assertFalse(LoadNotes(self.loader, uids, 0, 0, ctypes.byref(error)))
        self.assertFalse(LoadNotes(self.loader, None, 2, 0, ctypes.byref(error)))
        self.assertFalse(LoadNotes(None, uids, 1, 0, ctypes.byref(error)))
        self.assertEqual(error.value, 0)

    def test_closed_store_sets_the_flag_and_hands_out_the_record(self):
        self.assertEqual(sr.CSRBaseClose(self.db, ctypes.byref(self.flag)), 1)
        error = ctypes.c_int(0)
        record = RECORD_P()
        self.assertEqual(LoadNote(self.loader, self.note, ctypes.byref(record), CONTENT,
                                  ctypes.byref(error)), 0)
        self.assertEqual((error.value, record.contents.uid), (1, self.note))
        self.assertEqual(text(record.contents, "title"), "")
        sr.FreeMem(record)
        error.value = 0
        uids = (ctypes.c_uint32 * 2)(self.note, self.trashed)
        self.assertFalse(LoadNotes(self.loader, uids, 2, 0, ctypes.byref(error)))
        self.assertEqual(error.value, 1)


if __name__ == "__main__":
    unittest.main()
