"""Opening stores as the user interface meets them: a store reopened unchanged,
calls on a closed store, a file the user may not write, and tables that must
be recreated."""
import ctypes
import glob
import json
import os
import pwd
import re
import shutil
import sqlite3
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-open-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")
for _name in ("U3_DEVICE_DOCUMENT_PATH", "U3_APP_DATA_PATH"):
    os.environ.pop(_name, None)

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import BSTR, take_bstr, utf16  # noqa: E402


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def new_store(name):
    """A store made by opening an empty file; closed again."""
    path = os.path.join(TEMP, name)
    open(path, "wb").close()
    db = sr.CSRBaseCreateInstance()
    flag = ctypes.c_int(0)
    assert sr.CSRBaseOpen(db, utf16(path), None, ctypes.byref(flag)) == 1
    assert sr.CSRBaseClose(db, ctypes.byref(flag)) == 1
    return db, path


def open_store(db, path):
    flag = ctypes.c_int(0)
    ok = sr.CSRBaseOpen(db, utf16(path), None, ctypes.byref(flag))
    return ok, flag.value


def close_store(db):
    flag = ctypes.c_int(0)
    return sr.CSRBaseClose(db, ctypes.byref(flag))


def app_log_text():
    folder = BSTR()
    assert sr.Global_GetLogPath(ctypes.byref(folder)) == 1
    text = ""
    for name in sorted(glob.glob(os.path.join(take_bstr(folder.value), "AppLog_*.txt"))):
        with open(name, encoding="utf-8") as f:
            text += f.read()
    return text


def sync_log_text():
    received = []
    callback = sr.STRING_RESULT_CALLBACK(lambda p: received.append(sr.read_utf16z(p)))
    assert sr.Global_GetSyncLogText(callback) == 1
    return received[0]


class ReopenTest(unittest.TestCase):
    def test_reopening_an_unchanged_store_writes_nothing(self):
        db, path = new_store("unchanged.db")
        try:
            before = file_bytes(path)
            for _ in range(2):
                self.assertEqual(open_store(db, path), (1, 0))
                self.assertEqual(close_store(db), 1)
                self.assertEqual(file_bytes(path), before)
        finally:
            sr.RELEASE["CSRBaseDeleteInstance"](db)


class ClosedStoreTest(unittest.TestCase):
    def exec_sql(self, db, sql):
        error = BSTR(0xDEAD)
        ok = sr.CSRBaseExecSQL(db, utf16(sql), ctypes.byref(error))
        return ok, take_bstr(error.value)

    def test_calls_after_close_fail_and_touch_no_file(self):
        db, path = new_store("closed.db")
        try:
            self.assertEqual(open_store(db, path), (1, 0))
            tran = sr.AutoTranCreateInstance(db)
            self.assertEqual(close_store(db), 1)
            before = file_bytes(path)

            ok, error = self.exec_sql(db, "CREATE TABLE intruder (x)")
            self.assertEqual(ok, 0)
            self.assertIn("not open", error)
            flag = ctypes.c_int(0)
            text = ctypes.c_void_p(0xDEAD)
            self.assertEqual(sr.CSRBaseLoadBaseProperties(db, ctypes.byref(text),
                                                          ctypes.byref(flag)), 0)
            self.assertIsNone(text.value)
            self.assertEqual(sr.CSRBaseSaveBaseProperties(db, None, utf16("<DATABASE/>"),
                                                          ctypes.byref(flag)), 0)
            record = sr.SR_ERROR_RECORD()
            self.assertEqual(sr.AutoTranCommit(tran, ctypes.byref(record)), 0)
            self.assertIn("BASE_NOT_OPEN", take_bstr(record.text))
            sr.RELEASE["AutoTranDeleteInstance"](tran)
            self.assertEqual(flag.value, 0)

            self.assertEqual(file_bytes(path), before)
            with sqlite3.connect(path) as check:
                self.assertEqual(check.execute("SELECT COUNT(*) FROM sqlite_master WHERE "
                                               "name='intruder'").fetchone(), (0,))
        finally:
            sr.RELEASE["CSRBaseDeleteInstance"](db)

    def test_never_opened_object_refuses_sql(self):
        db = sr.CSRBaseCreateInstance()
        try:
            before = set(os.listdir(os.getcwd()))
            ok, error = self.exec_sql(db, "CREATE TABLE intruder (x)")
            self.assertEqual(ok, 0)
            self.assertIn("not open", error)
            self.assertEqual(set(os.listdir(os.getcwd())), before)
        finally:
            sr.RELEASE["CSRBaseDeleteInstance"](db)


def open_as(user, path):
    """Opens the store in a forked child running as `user` (None: as we are);
    returns the child's uid, the result and the flag."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            if user:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
            db = sr.CSRBaseCreateInstance()
            ok, flag = open_store(db, path)
            os.write(write_end, json.dumps([os.getuid(), ok, flag]).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as result:
        text = result.read()
    os.waitpid(pid, 0)
    return json.loads(text) if text else None


class ReadOnlyStoreTest(unittest.TestCase):
    def test_store_the_user_may_not_write_is_refused(self):
        db, path = new_store("readonly.db")
        sr.RELEASE["CSRBaseDeleteInstance"](db)
        os.chmod(TEMP, 0o755)
        os.chmod(path, 0o444)
        before = file_bytes(path)
        user = None
        if os.getuid() == 0:
            try:
                user = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest("no unprivileged user to run as")
        result = open_as(user, path)
        self.assertIsNotNone(result, "the child reported nothing")
        uid, ok, flag = result
        self.assertNotEqual(uid, 0)
        self.assertEqual((ok, flag), (0, 0))
        # The child wrote to the application log it inherited.
        self.assertRegex(app_log_text(), re.escape(path) + r".* is read-only")
        self.assertEqual(file_bytes(path), before)
        self.assertFalse(os.path.exists(path + "-journal"))


class RecreatedTablesTest(unittest.TestCase):
    CASES = {
        "attrs declared one bit off": "PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                                      "sql = replace(sql, 'data BLOB', 'data CLOB') "
                                      "WHERE name = 'attrs'",
        "items dropped": "DROP TABLE items",
        "items without a column": "CREATE TABLE old AS SELECT uid, guid, type FROM items; "
                                  "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY "
                                  "KEY, guid BLOB UNIQUE, type INTEGER DEFAULT 0); "
                                  "INSERT INTO items SELECT * FROM old; DROP TABLE old",
    }

    def test_rows_are_copied_aside_and_the_copy_is_reported(self):
        for number, (name, sql) in enumerate(self.CASES.items()):
            with self.subTest(name):
                db, path = new_store("damaged%d.db" % number)
                try:
                    with sqlite3.connect(path) as damage:
                        damage.executescript(sql)
                    with sqlite3.connect(path) as check:
                        kept = check.execute("SELECT COUNT(*) FROM attrs").fetchone()
                    self.assertGreater(kept[0], 0)
                    self.assertEqual(open_store(db, path), (1, 0))
                    copies = glob.glob(path + ".backup-*")
                    self.assertEqual(len(copies), 1)
                    copy = copies[0]
                    self.assertRegex(copy, re.escape(path) + r"\.backup-\d{8}-\d{6}$")
                    with sqlite3.connect(copy) as check:
                        self.assertEqual(check.execute("SELECT COUNT(*) FROM attrs").fetchone(),
                                         kept)
                    self.assertIn(copy, app_log_text())
                    self.assertIn(copy, sync_log_text())
                    self.assertEqual(close_store(db), 1)
                finally:
                    sr.RELEASE["CSRBaseDeleteInstance"](db)


if __name__ == "__main__":
    unittest.main()
