"""Units of work and database callbacks on an open store, as the user
interface drives them: a change made in a unit of work shows only after
AutoTranCommit, a unit of work that missed another's commit fails with code 8
and the conflict text, and the callbacks' delegates see open, commit, close
and may refuse the open."""
import ctypes
import os
import shutil
import tempfile
import unittest

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-tran-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import SR_ERROR_RECORD, take_bstr, utf16  # noqa: E402


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class OpenStore(unittest.TestCase):
    """A database object with a recording callback, opened on a new file."""

    def setUp(self):
        self.path = os.path.join(TEMP, self.id().rsplit(".", 1)[-1] + ".db")
        open(self.path, "wb").close()
        self.db = sr.CSRBaseCreateInstance()
        self.calls = []
        self.deny_open = 0
        self.callback = sr.CREATE_CALLBACK["SRBase"](self.db)

        def deny(name, answer):
            def delegate(handle, flag):
                self.calls.append((name, handle, flag[0]))
                flag[0] = answer() if answer else flag[0]
            return delegate

        self.delegates = [
            sr.DENY_DELEGATE(deny("CanUpgrade", None)),
            sr.DENY_DELEGATE(deny("CanOpen", lambda: self.deny_open)),
            sr.DATABASE_DELEGATE(lambda handle: self.calls.append(("OnOpened", handle))),
            sr.DATABASE_DELEGATE(lambda handle: self.calls.append(("OnClosing", handle))),
            sr.DENY_DELEGATE(deny("OnQuotaExceeded", None)),
            sr.COMMITTED_DELEGATE(lambda tran, flags: self.calls.append(("OnCommitted", tran,
                                                                        flags))),
        ]
        sr.SET_DELEGATES["SRBase"](self.callback, *self.delegates)
        self.flag = ctypes.c_int(0)

    def tearDown(self):
        sr.CSRBaseClose(self.db, ctypes.byref(self.flag))
        sr.RELEASE["DeleteSRBaseCallback"](self.callback)
        sr.RELEASE["CSRBaseDeleteInstance"](self.db)
        self.assertEqual(self.flag.value, 0)

    def open(self):
        return sr.CSRBaseOpen(self.db, utf16(self.path), None, ctypes.byref(self.flag))

    def settings(self):
        text = ctypes.c_void_p()
        self.assertEqual(sr.CSRBaseLoadBaseProperties(self.db, ctypes.byref(text),
                                                      ctypes.byref(self.flag)), 1)
        value = sr.read_utf16z(text.value)
        sr.CoTaskMemFree(text.value)
        return value

    def save_settings(self, tran, marker):
        document = utf16('<DATABASE marker="%s"/>' % marker)
        return sr.CSRBaseSaveBaseProperties(self.db, tran, document, ctypes.byref(self.flag))

    def commit(self, tran):
        record = SR_ERROR_RECORD(-1, None)
        ok = sr.AutoTranCommit(tran, ctypes.byref(record))
        return ok, record.code, take_bstr(record.text)


class UnitOfWorkTest(OpenStore):
    def test_change_shows_only_after_commit(self):
        self.assertEqual(self.open(), 1)
        tran = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(tran, "pending"), 1)
        self.assertGreater(sr.AutoTranSize(tran), 0)
        self.assertNotIn("pending", self.settings())
        self.calls.clear()
        self.assertEqual(self.commit(tran), (1, 0, None))
        self.assertIn("pending", self.settings())
        self.assertEqual(self.calls, [("OnCommitted", tran, 0)])
        self.assertEqual(sr.AutoTranSize(tran), 0)
        sr.RELEASE["AutoTranDeleteInstance"](tran)
        # Without a unit of work the change is there when the call returns.
        self.assertEqual(self.save_settings(None, "direct"), 1)
        self.assertIn("direct", self.settings())

    def test_missed_commit_fails_with_code_8_and_the_conflict(self):
        self.assertEqual(self.open(), 1)
        mine = sr.AutoTranCreateInstance(self.db)
        theirs = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(mine, "mine"), 1)
        self.assertEqual(self.save_settings(theirs, "theirs"), 1)
        self.assertEqual(self.commit(theirs), (1, 0, None))
        ok, code, text = self.commit(mine)
        self.assertEqual((ok, code), (0, 8))
        self.assertRegex(text, r'^Transaction commit failed: TRAN_SYNC_ERROR, error: '
                               r'"Can\'t sync \(0x0101\) updated uid=\d+, text: "BASE_ITEM""$')
        self.assertIn("theirs", self.settings())
        # Reset keeps a unit of work usable; fail and release end it.
        sr.AutoTranReset(theirs)
        sr.AutoTranFail(mine)
        for tran in (mine, theirs):
            sr.RELEASE["AutoTranDeleteInstance"](tran)


class LifecycleTest(OpenStore):
    def exec_sql(self, sql):
        error = sr.BSTR()
        ok = sr.CSRBaseExecSQL(self.db, utf16(sql), ctypes.byref(error))
        message = take_bstr(error.value)
        self.assertEqual(ok, 1, message)

    def test_a_committed_unit_of_work_is_usable_again_only_after_reset(self):
        self.assertEqual(self.open(), 1)
        tran = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(tran, "first"), 1)
        self.assertEqual(self.commit(tran), (1, 0, None))
        # Not registered any more: it would miss other commits.
        self.assertEqual(self.save_settings(tran, "stale"), 0)
        self.assertEqual(self.flag.value, 0)
        self.assertEqual(self.commit(tran), (0, 8, "Transaction commit failed: INVALID_PARAM"))
        # Reset registers it again, so another commit makes it conflict.
        sr.AutoTranReset(tran)
        self.assertEqual(self.save_settings(tran, "mine"), 1)
        other = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(other, "theirs"), 1)
        self.assertEqual(self.commit(other), (1, 0, None))
        ok, code, text = self.commit(tran)
        self.assertEqual((ok, code), (0, 8))
        self.assertTrue(text.startswith("Transaction commit failed: TRAN_SYNC_ERROR"), text)
        self.assertIn("theirs", self.settings())
        for handle in (tran, other):
            sr.RELEASE["AutoTranDeleteInstance"](handle)

    def test_a_failed_sql_commit_names_its_code_and_leaves_no_transaction(self):
        self.assertEqual(self.open(), 1)
        self.exec_sql("PRAGMA foreign_keys = ON")
        self.exec_sql("CREATE TABLE p (id INTEGER PRIMARY KEY)")
        self.exec_sql("CREATE TABLE ch (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)")
        for event in ("INSERT", "UPDATE"):
            self.exec_sql("CREATE TRIGGER bad_%s AFTER %s ON attrs BEGIN INSERT INTO ch VALUES (7); "
                          "END" % (event.lower(), event))
        tran = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(tran, "refused"), 1)
        self.assertEqual(self.commit(tran), (
            0, 8, 'Transaction commit failed: CANT_WRITE_FILE, error: "Can\'t commit transaction, '
                  'error: FOREIGN KEY constraint failed (commit)"'))
        self.assertNotIn("refused", self.settings())
        self.exec_sql("DROP TRIGGER bad_insert")
        self.exec_sql("DROP TRIGGER bad_update")
        sr.AutoTranReset(tran)
        self.assertEqual(self.save_settings(tran, "stored"), 1)
        self.assertEqual(self.commit(tran), (1, 0, None))
        sr.RELEASE["AutoTranDeleteInstance"](tran)
        # The change reached the file: it is there after closing and opening again.
        self.assertEqual(sr.CSRBaseClose(self.db, ctypes.byref(self.flag)), 1)
        self.assertEqual(self.open(), 1)
        self.assertIn("stored", self.settings())

    def test_deleting_an_open_database_closes_it_and_detaches_its_units_of_work(self):
        self.assertEqual(self.open(), 1)
        # Pending, committed, failed and failed-then-reset units of work: none
        # of them may reach the freed database afterwards.
        ends = {
            "pending": lambda tran: None,
            "committed": lambda tran: self.assertEqual(self.commit(tran), (1, 0, None)),
            "failed": sr.AutoTranFail,
            "reset": lambda tran: (sr.AutoTranFail(tran), sr.AutoTranReset(tran)),
        }
        trans = {}
        for name, end in ends.items():
            trans[name] = sr.AutoTranCreateInstance(self.db)
            self.assertEqual(self.save_settings(trans[name], name), 1)
            end(trans[name])
        self.calls.clear()
        sr.RELEASE["CSRBaseDeleteInstance"](self.db)
        self.assertEqual(self.calls, [("OnClosing", self.db)])
        self.db = None
        # Each unit of work outlives its database and fails cleanly.
        for name, tran in trans.items():
            with self.subTest(name):
                self.assertEqual(sr.AutoTranSize(tran), 0)
                uids, count = ctypes.c_void_p(), ctypes.c_uint32(7)
                self.assertEqual(sr.AutoTranGetTranNotes(tran, ctypes.byref(uids),
                                                         ctypes.byref(count)), 0)
                self.assertEqual((uids.value, count.value), (None, 0))
                self.assertEqual(self.commit(tran),
                                 (0, 8, "Transaction commit failed: INVALID_PARAM"))
                sr.AutoTranReset(tran)
                self.assertEqual(self.commit(tran),
                                 (0, 8, "Transaction commit failed: INVALID_PARAM"))
                sr.AutoTranFail(tran)
                sr.RELEASE["AutoTranDeleteInstance"](tran)


class DatabaseCallbackTest(OpenStore):
    def test_delegates_see_open_and_close(self):
        self.assertEqual(self.open(), 1)
        names = [call[0] for call in self.calls]
        self.assertLess(names.index("CanOpen"), names.index("OnOpened"))
        self.assertTrue(all(call[1] == self.db for call in self.calls if call[0] != "CanUpgrade"))
        self.calls.clear()
        self.assertEqual(sr.CSRBaseClose(self.db, ctypes.byref(self.flag)), 1)
        self.assertEqual(self.calls, [("OnClosing", self.db)])

    def test_a_denying_delegate_keeps_the_store_closed(self):
        self.deny_open = 1
        self.assertEqual(self.open(), 0)
        self.assertEqual(self.flag.value, 0)  # a refusal is no exception
        self.assertIn(("CanOpen", self.db, 0), self.calls)
        self.assertNotIn("OnOpened", [call[0] for call in self.calls])
        tran = sr.AutoTranCreateInstance(self.db)
        self.assertEqual(self.save_settings(tran, "x"), 0)  # not open
        sr.RELEASE["AutoTranDeleteInstance"](tran)


if __name__ == "__main__":
    unittest.main()
