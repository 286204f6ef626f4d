"""A sync run as the user interface drives it: SyncSync on a worker's thread
against scrivora-service (started here on 127.0.0.1), its delegates and its
result."""
import ctypes
import os
import sqlite3
import subprocess
import unittest

import sync_test as st  # the service, database and sign-in helpers
from sync_test import SyncCreate, SyncDelete, SyncServiceDelete, sr  # noqa: F401

SyncSync = sr.declare("SyncSync", sr.SR_BOOL, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                      ctypes.c_uint32, sr.INT_P)
SYNC_STATE = st.uuid.UUID("F518832E-456B-4C49-8411-CCE8953A267E")
SEED_EXE = os.environ["SCRIVORA_SERVICE_SEED"]


def tearDownModule():
    st.tearDownModule()


class SyncRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = st.Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def run_sync(self, password, flags=0, service=None):
        db = st.Database()
        sync_service = st.new_service(db, (service or self.service).port)
        events, lines, errors = [], [], []
        callback = sr.CREATE_CALLBACK["Sync"]()
        types = sr.CALLBACK_CLASSES["Sync"][1]
        delegates = [
            types[0](lambda engine, flags: events.append(("started", engine, flags))),
            types[1](lambda engine, kinds: events.append(("finished", engine))),
            types[2](lambda engine, tran, kinds: events.append(("before commit", engine))),
            types[3](lambda engine, tran, kinds: events.append(("committed", engine))),
            types[4](lambda done, total, cancel: None),
            types[5](lambda status: None),
            types[6](lambda status, text: lines.append((status, sr.read_utf16z(text)))),
            types[7](lambda status: errors.append(status)),
        ]
        sr.SET_DELEGATES["Sync"](callback, *delegates)
        engine = SyncCreate(db.handle, sync_service, callback)
        flag = ctypes.c_int(0)
        result = SyncSync(engine, st.utf16("alice"), st.utf16(password), flags, ctypes.byref(flag))
        state = db.account_value(SYNC_STATE)
        uids, count, list_flag = ctypes.c_void_p(), ctypes.c_uint32(0), ctypes.c_int(0)
        st.NOTE_LIST_GETTERS["SyncGetUpdatedNotes"](engine, ctypes.byref(uids),
                                                    ctypes.byref(count), ctypes.byref(list_flag))
        self.updated = count.value
        sr.CoTaskMemFree(uids.value)
        with sqlite3.connect(db.path) as c:
            self.guids = {st.uuid.UUID(bytes_le=g) for g, in
                          c.execute("SELECT guid FROM items WHERE length(guid) = 16")}
        SyncDelete(engine)
        sr.DELETE_CALLBACK["Sync"](callback)
        SyncServiceDelete(sync_service)
        db.close()
        return result, flag.value, engine, events, lines, errors, state

    def test_a_run_ends_normally_and_records_the_state(self):
        result, flag, engine, events, lines, errors, state = self.run_sync("alice-pw")
        self.assertEqual((result, flag, errors), (1, 0, []))
        self.assertEqual(events[0], ("started", engine, 0))
        self.assertEqual(events[-1], ("finished", engine))
        self.assertIn(("committed", engine), events)
        texts = [text.split(" ", 2)[2] for _, text in lines]
        self.assertEqual(texts[0], 'Authenticating user "alice"')
        self.assertIn((7, "Session terminated normally"),
                      [(s, t.split(",")[0]) for s, t in zip((s for s, _ in lines), texts)])
        self.assertEqual(len(state), 48)

    def test_a_refused_sign_in_fails_the_run_without_the_error_flag(self):
        result, flag, engine, events, lines, errors, state = self.run_sync("wrong")
        self.assertEqual((result, flag), (0, 0))
        self.assertEqual(errors, [6])
        self.assertEqual(lines[-3][0], 10)
        self.assertIsNone(state)
        self.assertEqual(SyncSync(None, None, None, 0, ctypes.byref(ctypes.c_int(0))), 0)

    def test_the_notes_of_an_account_arrive(self):
        service = st.Service()
        try:
            seeded = subprocess.run([SEED_EXE, str(service.port), "3"], check=True,
                                    capture_output=True, text=True).stdout.split()
            result, flag, engine, events, lines, errors, state = self.run_sync(
                "alice-pw", service=service)
        finally:
            service.stop()
        self.assertEqual((result, flag, errors), (1, 0, []))
        self.assertEqual(self.updated, 3)
        self.assertLessEqual({st.uuid.UUID(g) for g in seeded}, self.guids)


if __name__ == "__main__":
    unittest.main()
