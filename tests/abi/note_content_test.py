"""CSRBaseUpdateNoteContentAttributes as the user interface calls it after an
edit: in a unit of work of the same database, committed by the caller; the
title, the source and the full-text index follow the content. A unit of work
of another database, a missing note or null handles give false without an
error flag."""
import ctypes
import os
import shutil
import sqlite3
import tempfile
import unittest
import uuid

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-notetext-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import SR_BOOL, SR_ERROR_RECORD, take_bstr  # noqa: E402

Update = sr.declare("CSRBaseUpdateNoteContentAttributes", SR_BOOL, ctypes.c_void_p,
                    ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int))

WELL_KNOWN = {
    "CONTENT_PLAIN": uuid.UUID("625D2DED-297E-4CA7-BCC3-CFB8D14CD66A"),
    "SOURCE": uuid.UUID("2667751F-56F8-43C3-9E07-40357CB8D009"),
    "FLAGS": uuid.UUID("DB731AB5-F2EC-454A-A80A-6192384236A1"),
}
TEXT_AFL = 2
UINT_AFL = 1
USER_TITLE = 1 << 28
PROLOGUE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE sr-note SYSTEM "https://xml.scrivora.com/pub/srml.dtd">\n')


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class UpdateNoteContentTest(sr.OpenStoreTest):
    folder = TEMP

    def query(self, sql):
        with sqlite3.connect("file:%s?mode=ro" % self.path, uri=True) as connection:
            return connection.execute(sql).fetchall()

    def aid(self, name):
        """The uid of a well-known attribute definition, found by its GUID."""
        return self.query("SELECT uid FROM items WHERE guid = X'%s'"
                          % WELL_KNOWN[name].bytes_le.hex())[0][0]

    def add_note(self, uid, content, flags=0):
        """A stored note with SRML content and its FLAGS, as a sync would leave it."""
        self.exec_sql("INSERT INTO items (uid, type) VALUES (%d, 1)" % uid)
        data = ((PROLOGUE + content).encode("utf-8") + b"\0").hex()
        self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (%d, %d, %d, X'%s')"
                      % (uid, sr.CSRBaseAidContent(self.db), TEXT_AFL | 1 << 16, data))
        if flags:
            self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (%d, %d, %d, X'%s')"
                          % (uid, self.aid("FLAGS"), UINT_AFL,
                             flags.to_bytes(4, "little").hex()))

    def text_attr(self, uid, aid):
        rows = self.query("SELECT data FROM attrs WHERE uid = %d AND aid = %d AND afl = %d"
                          % (uid, aid, TEXT_AFL))
        return bytes(rows[0][0]).rstrip(b"\0").decode("utf-8") if rows else None

    def update_and_commit(self, uid):
        tran = sr.AutoTranCreateInstance(self.db)
        result = Update(self.db, tran, uid, ctypes.byref(self.flag))
        record = SR_ERROR_RECORD(-1, None)
        committed = sr.AutoTranCommit(tran, ctypes.byref(record))
        text = take_bstr(record.text)
        sr.RELEASE["AutoTranDeleteInstance"](tran)
        self.assertEqual(committed, 1, text)
        return result

    def test_title_source_and_index_follow_the_content(self):
        self.add_note(900001, "<div>Shopping list</div><div>Milk and eggs</div>", flags=0x03)
        self.assertEqual(self.update_and_commit(900001), 1)
        self.assertEqual(self.text_attr(900001, 0), "Shopping list")
        self.assertEqual(self.text_attr(900001, self.aid("SOURCE")), "app.ms.word")
        self.assertEqual(self.query("SELECT DISTINCT fts_aux.uid FROM fts JOIN fts_aux ON "
                                    "fts.rowid = fts_aux.rowid WHERE text MATCH 'egg*'"),
                         [(900001,)])
        self.assertEqual(self.query("SELECT count(*) FROM attrs WHERE aid = %d"
                                    % self.aid("CONTENT_PLAIN")), [(0,)])
        # The source is set now: a second update keeps it and says false.
        self.assertEqual(self.update_and_commit(900001), 0)
        self.assertEqual(self.flag.value, 0)

    def test_user_title_stays(self):
        self.add_note(900002, "<div>Automatic</div>", flags=USER_TITLE)
        self.exec_sql("INSERT INTO attrs (uid, aid, afl, data) VALUES (900002, 0, %d, X'%s')"
                      % (TEXT_AFL, ("Chosen".encode() + b"\0").hex()))
        self.update_and_commit(900002)
        self.assertEqual(self.text_attr(900002, 0), "Chosen")

    def test_misuse_gives_false_without_a_flag(self):
        self.add_note(900003, "<div>x</div>")
        other = sr.CSRBaseCreateInstance()
        foreign = sr.AutoTranCreateInstance(other)
        tran = sr.AutoTranCreateInstance(self.db)
        for database, unit, uid in [(self.db, foreign, 900003), (self.db, tran, 123456789),
                                    (None, tran, 900003), (self.db, None, 900003)]:
            with self.subTest(database=database, unit=unit, uid=uid):
                self.assertEqual(Update(database, unit, uid, ctypes.byref(self.flag)), 0)
                self.assertEqual(self.flag.value, 0)
        sr.RELEASE["AutoTranDeleteInstance"](tran)
        sr.RELEASE["AutoTranDeleteInstance"](foreign)
        sr.RELEASE["CSRBaseDeleteInstance"](other)


if __name__ == "__main__":
    unittest.main()
