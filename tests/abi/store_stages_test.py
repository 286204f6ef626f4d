"""A database object made by CSRBaseCreateInstance comes with every stage of
the store: opening creates (or repairs) the resources table and the two
summary tables with their indexes, and AutoTranCommit runs the whole commit
with every stage on."""
import ctypes
import os
import shutil
import sqlite3
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-stages-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import BSTR, SR_ERROR_RECORD, take_bstr, utf16  # noqa: E402


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class StoreStagesTest(unittest.TestCase):
    def setUp(self):
        self.path = os.path.join(TEMP, self.id().rsplit(".", 1)[-1] + ".db")
        open(self.path, "wb").close()
        self.db = sr.CSRBaseCreateInstance()
        self.flag = ctypes.c_int(0)

    def tearDown(self):
        sr.CSRBaseClose(self.db, ctypes.byref(self.flag))
        sr.RELEASE["CSRBaseDeleteInstance"](self.db)
        self.assertEqual(self.flag.value, 0)

    def open(self):
        self.assertEqual(sr.CSRBaseOpen(self.db, utf16(self.path), None,
                                        ctypes.byref(self.flag)), 1)

    def reopen(self):
        self.assertEqual(sr.CSRBaseClose(self.db, ctypes.byref(self.flag)), 1)
        self.open()

    def exec_sql(self, sql):
        error = BSTR()
        ok = sr.CSRBaseExecSQL(self.db, utf16(sql), ctypes.byref(error))
        self.assertEqual(ok, 1, take_bstr(error))

    def query(self, sql):
        with sqlite3.connect("file:%s?mode=ro" % self.path, uri=True) as connection:
            return connection.execute(sql).fetchall()

    def test_open_creates_the_stage_tables(self):
        self.open()
        self.assertEqual(self.query("SELECT name FROM pragma_table_info('resources')"),
                         [("uid",), ("md5",), ("data",)])
        for table in ("note_attr", "resource_attr"):
            indexes = self.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                 "AND tbl_name = '%s'" % table)
            self.assertEqual(indexes, [(17,)], table)

    def test_commit_through_autotran_with_every_stage(self):
        self.open()
        tran = sr.AutoTranCreateInstance(self.db)
        document = utf16('<DATABASE marker="staged"/>')
        self.assertEqual(sr.CSRBaseSaveBaseProperties(self.db, tran, document,
                                                      ctypes.byref(self.flag)), 1)
        record = SR_ERROR_RECORD(-1, None)
        self.assertEqual(sr.AutoTranCommit(tran, ctypes.byref(record)), 1)
        self.assertEqual((record.code, take_bstr(record.text)), (0, None))
        sr.RELEASE["AutoTranDeleteInstance"](tran)

    def test_open_repairs_summary_and_resource_tables(self):
        self.open()
        self.exec_sql("INSERT INTO note_attr (uid, title) VALUES (424242, 'stray')")
        self.exec_sql("DROP TABLE resources; CREATE TABLE resources (uid TEXT)")
        self.reopen()
        self.assertEqual(self.query("SELECT COUNT(*) FROM note_attr"), [(0,)])
        self.assertEqual(self.query("SELECT type FROM pragma_table_info('resources')"),
                         [("INTEGER",), ("BLOB",), ("BLOB",)])


if __name__ == "__main__":
    unittest.main()
