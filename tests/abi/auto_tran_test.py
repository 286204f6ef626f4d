"""The AutoTran family and the shared release function as the caller sees
them without an open store: null handles refused without a crash, a unit of
work on a closed database, and the result record of a commit that fails."""
import ctypes
import unittest

import scrivora_abi as sr
from scrivora_abi import SR_ERROR_RECORD, take_bstr


class ReleaseTest(unittest.TestCase):
    def test_every_name_accepts_null(self):
        for name, release in sr.RELEASE.items():
            with self.subTest(name=name):
                release(None)

    def test_every_name_releases_a_database_object(self):
        # One function under fourteen names: any of them destroys any object.
        for name, release in sr.RELEASE.items():
            with self.subTest(name=name):
                database = sr.CSRBaseCreateInstance()
                self.assertTrue(database)
                release(database)


class AutoTranTest(unittest.TestCase):
    def setUp(self):
        self.database = sr.CSRBaseCreateInstance()
        self.addCleanup(sr.RELEASE["CSRBaseDeleteInstance"], self.database)

    def test_null_handles(self):
        record = SR_ERROR_RECORD(5, None)
        self.assertEqual(sr.AutoTranCommit(None, ctypes.byref(record)), 0)
        self.assertEqual((record.code, record.text), (5, None))  # untouched
        self.assertIsNone(sr.AutoTranCreateInstance(None))
        self.assertEqual(sr.AutoTranSize(None), 0)
        uids, count = ctypes.c_void_p(0x1), ctypes.c_uint32(9)
        self.assertEqual(sr.AutoTranGetTranNotes(None, ctypes.byref(uids), ctypes.byref(count)), 0)
        self.assertEqual((uids.value, count.value), (None, 0))
        sr.AutoTranReset(None)
        sr.AutoTranFail(None)

    def test_empty_unit_of_work_on_a_closed_database(self):
        tran = sr.AutoTranCreateInstance(self.database)
        self.assertTrue(tran)
        self.assertEqual(sr.AutoTranSize(tran), 0)
        uids, count = ctypes.c_void_p(), ctypes.c_uint32(9)
        self.assertEqual(sr.AutoTranGetTranNotes(tran, ctypes.byref(uids), ctypes.byref(count)), 0)
        self.assertEqual((uids.value, count.value), (None, 0))
        self.assertEqual(sr.AutoTranGetTranNotes(tran, None, None), 0)
        sr.AutoTranReset(tran)
        sr.AutoTranFail(tran)
        sr.RELEASE["AutoTranDeleteInstance"](tran)

    def test_commit_without_a_store_fails_with_code_8(self):
        tran = sr.AutoTranCreateInstance(self.database)
        record = SR_ERROR_RECORD(-1, None)
        self.assertEqual(sr.AutoTranCommit(tran, ctypes.byref(record)), 0)
        self.assertEqual(record.code, 8)
        self.assertTrue(take_bstr(record.text).startswith("Transaction commit failed: "))
        # A null record is accepted.
        self.assertEqual(sr.AutoTranCommit(tran, None), 0)
        sr.RELEASE["AutoTranDeleteInstance"](tran)


if __name__ == "__main__":
    unittest.main()
