"""Opening, closing and the settings document of a store as the user interface
drives them, and the attribute identifiers it uses in its own SQL."""
import ctypes
import os
import shutil
import sqlite3
import tempfile
import threading
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-srbase-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")
for _name in ("U3_DEVICE_DOCUMENT_PATH", "U3_APP_DATA_PATH"):
    os.environ.pop(_name, None)

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import BSTR, take_bstr, utf16  # noqa: E402

# Names and GUIDs of the items the aid getters name.
AID_ITEMS = {"CSRBaseAidContent": "CONTENT", "CSRBaseAidNotebook": "NOTEBOOK",
             "CSRBaseAidCategory": "CATEGORY", "CSRBaseAidResources": "RESOURCES",
             "CSRBaseAidDateCreated": "DATE_CREATED", "CSRBaseAidResourceData": "RESOURCE_DATA",
             "CSRBaseAidTagList": "TAGSLIST"}


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


def take_task_text(address):
    """Reads a NUL-terminated task-allocator text and frees it."""
    text = sr.read_utf16z(address)
    sr.CoTaskMemFree(address)
    return text


class Database:
    """A database object on a fresh empty file; closed and released at exit."""

    def __init__(self, name):
        self.path = os.path.join(TEMP, name)
        open(self.path, "wb").close()
        self.handle = sr.CSRBaseCreateInstance()
        self.flag = ctypes.c_int(0)

    def open(self, path=None):
        path = self.path if path is None else path
        return sr.CSRBaseOpen(self.handle, utf16(path), None, ctypes.byref(self.flag))

    def close(self):
        return sr.CSRBaseClose(self.handle, ctypes.byref(self.flag))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        sr.RELEASE["CSRBaseDeleteInstance"](self.handle)


class OpenCloseTest(unittest.TestCase):
    def test_new_store_and_its_attribute_identifiers(self):
        with Database("new.db") as db:
            self.assertEqual(db.open(), 1)
            self.assertEqual(db.flag.value, 0)
            with sqlite3.connect(db.path) as check:
                self.assertEqual(check.execute("SELECT COUNT(*), SUM(type) FROM items").fetchone(),
                                 (98, 0))
                for getter, name in AID_ITEMS.items():
                    uid = getattr(sr, getter)(db.handle)
                    row = check.execute("SELECT CAST(data AS TEXT) FROM attrs WHERE uid=? AND "
                                        "aid=0 AND afl=2", (uid,)).fetchone()
                    self.assertEqual(row, (name + "\0",), getter)  # stored with its NUL
            self.assertEqual(db.close(), 1)
            self.assertEqual(db.close(), 1)  # closing a closed store is harmless

    def test_failures_keep_the_flag_and_the_object_closed(self):
        os.makedirs(os.path.join(TEMP, "folder.db"), exist_ok=True)
        with Database("fail.db") as db:
            for path in (os.path.join(TEMP, "missing.db"), os.path.join(TEMP, "folder.db"), ""):
                with self.subTest(path=path):
                    self.assertEqual(db.open(path), 0)
                    self.assertEqual(db.flag.value, 0)
                    # Closed: nothing to close.
                    self.assertEqual(db.close(), 1)
        flag = ctypes.c_int(0)
        self.assertEqual(sr.CSRBaseOpen(None, utf16("x"), None, ctypes.byref(flag)), 0)
        self.assertEqual(sr.CSRBaseClose(None, ctypes.byref(flag)), 0)
        self.assertEqual(sr.CSRBaseAidContent(None), 0)

    def test_close_needs_other_threads_to_release_their_connections(self):
        with Database("threads.db") as db:
            self.assertEqual(db.open(), 1)
            used, release, done = threading.Event(), threading.Event(), threading.Event()

            def worker():
                error = BSTR()
                sr.CSRBaseExecSQL(db.handle, utf16("SELECT 1"), ctypes.byref(error))
                take_bstr(error.value)
                used.set()
                release.wait()
                flag = ctypes.c_int(0)
                self.assertEqual(sr.CSRBaseCloseThreadConnection(db.handle, ctypes.byref(flag)), 1)
                done.set()

            thread = threading.Thread(target=worker)
            thread.start()
            used.wait()
            self.assertEqual(db.close(), 0)
            release.set()
            done.wait()
            thread.join()
            self.assertEqual(db.close(), 1)
            flag = ctypes.c_int(0)
            self.assertEqual(sr.CSRBaseCloseThreadConnection(db.handle, ctypes.byref(flag)), 0)


class ExecSQLTest(unittest.TestCase):
    def test_error_text_always_filled(self):
        with Database("sql.db") as db:
            self.assertEqual(db.open(), 1)
            cases = [("CREATE TABLE t (x)", 1, ""), ("SELEKT", 0, "syntax error")]
            for sql, ok, message in cases:
                with self.subTest(sql=sql):
                    error = BSTR(0xDEAD)
                    self.assertEqual(sr.CSRBaseExecSQL(db.handle, utf16(sql), ctypes.byref(error)),
                                     ok)
                    self.assertIn(message, take_bstr(error.value))


class SettingsTest(unittest.TestCase):
    def load(self, db):
        text = ctypes.c_void_p(0xDEAD)
        self.assertEqual(sr.CSRBaseLoadBaseProperties(db.handle, ctypes.byref(text),
                                                      ctypes.byref(db.flag)), 1)
        return take_task_text(text.value)

    def test_defaults_then_round_trip(self):
        with Database("settings.db") as db:
            self.assertEqual(db.open(), 1)
            self.assertIn('<SYNC enabled="1" ontime="1" ontime_interval="60"/>', self.load(db))
            document = '<DATABASE><SYNC enabled="0" ontime="0" ontime_interval="15"/></DATABASE>'
            self.assertEqual(sr.CSRBaseSaveBaseProperties(db.handle, None, utf16(document),
                                                          ctypes.byref(db.flag)), 1)
            self.assertIn('ontime_interval="15"', self.load(db))
            self.assertEqual(sr.CSRBaseSaveBaseProperties(db.handle, None, utf16("<OTHER/>"),
                                                          ctypes.byref(db.flag)), 0)
            # Inside a unit of work the document waits for its commit.
            tran = sr.AutoTranCreateInstance(db.handle)
            self.assertEqual(sr.CSRBaseSaveBaseProperties(db.handle, tran, utf16('<DATABASE x="1"/>'),
                                                          ctypes.byref(db.flag)), 1)
            self.assertNotIn('x="1"', self.load(db))
            record = sr.SR_ERROR_RECORD()
            self.assertEqual(sr.AutoTranCommit(tran, ctypes.byref(record)), 1)
            sr.RELEASE["AutoTranDeleteInstance"](tran)
            self.assertIn('x="1"', self.load(db))
            self.assertEqual(db.flag.value, 0)


if __name__ == "__main__":
    unittest.main()
