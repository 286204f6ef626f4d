"""The sync family as the user interface drives it: a sync service object
signing in to scrivora-service (started here on 127.0.0.1), its token, and the
sync engine's handles."""
import ctypes
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
import uuid

TEMP = tempfile.mkdtemp(prefix="scrivora-abi-sync-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import INT_P, SR_BOOL, SR_ERROR_RECORD, UINT32_P, take_bstr, utf16  # noqa: E402

SERVICE_EXE = os.environ["SCRIVORA_SERVICE"]
ACCOUNTS = ("account alice password=alice-pw privilege=1\n"
            "account bob password=bob-pw privilege=3 upload-limit=4096 email=bob@example.org\n")

SyncServiceCreate = sr.declare("SyncServiceCreate", ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_void_p)
SyncServiceDelete = sr.RELEASE["SyncServiceDelete"]
SyncServiceAuthenticate = sr.declare("SyncServiceAuthenticate", ctypes.c_int32, ctypes.c_void_p,
                                     ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.POINTER(SR_ERROR_RECORD))
SyncServiceGetAuthToken = sr.declare("SyncServiceGetAuthToken", None, ctypes.c_void_p,
                                     sr.STRING_RESULT_CALLBACK, INT_P)
SyncServiceExpireAuthToken = sr.declare("SyncServiceExpireAuthToken", None, ctypes.c_void_p)
SyncRefreshAuth = sr.declare("SyncRefreshAuth", SR_BOOL, ctypes.c_void_p, INT_P)
SyncCreate = sr.declare("SyncCreate", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                        ctypes.c_void_p)
SyncDelete = sr.declare("SyncDelete", None, ctypes.c_void_p)
SyncCancelSync = sr.declare("SyncCancelSync", None, ctypes.c_void_p)
NOTE_LIST_GETTERS = {
    name: sr.declare(name, SR_BOOL, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), UINT32_P,
                     INT_P)
    for name in ("SyncGetUpdatedNotes", "SyncGetSentNotes")}

# The store item's account values, by the GUID of their definition items.
USER_EMAILADDRESS = uuid.UUID("1128A42A-DEF0-4F8A-831B-463C1264D639")
USER_PRIVILEGELEVEL = uuid.UUID("6D9B8CF6-9BE5-4497-9631-D67EFEB3ACA4")
BASE_ITEM = uuid.UUID("4351B41F-F20E-4401-AE55-EA5928E8317F")


def scramble(clear: str) -> str:
    """The consumer credentials' scrambled form the user interface shares."""
    return "".join("%02x" % (b ^ ((0xA5 ^ (i * 29 + 11)) & 0xFF))
                   for i, b in enumerate(clear.encode("utf-8")))


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


class Service:
    """scrivora-service on a free loopback port, stopped at exit."""

    def __init__(self, *extra):
        folder = tempfile.mkdtemp(dir=TEMP)
        accounts = os.path.join(folder, "accounts.conf")
        with open(accounts, "w") as f:
            f.write(ACCOUNTS)
        self.process = subprocess.Popen(
            [SERVICE_EXE, "--accounts", accounts, "--db", os.path.join(folder, "service.db"),
             "--port", "0", *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        self.port = int(line.split("127.0.0.1:")[1].split()[0])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process.stdout.close()


class Database:
    """A database object open on a fresh store file."""

    def __init__(self):
        self.path = os.path.join(tempfile.mkdtemp(dir=TEMP), "store.db")
        open(self.path, "wb").close()
        self.handle = sr.CSRBaseCreateInstance()
        flag = ctypes.c_int(0)
        assert sr.CSRBaseOpen(self.handle, utf16(self.path), None, ctypes.byref(flag))

    def close(self):
        flag = ctypes.c_int(0)
        sr.CSRBaseClose(self.handle, ctypes.byref(flag))
        sr.RELEASE["CSRBaseDeleteInstance"](self.handle)

    def account_value(self, definition: uuid.UUID):
        with sqlite3.connect(self.path) as c:
            row = c.execute("SELECT a.data FROM attrs a JOIN items d ON a.aid = d.uid "
                            "JOIN items s ON a.uid = s.uid WHERE d.guid = ? AND s.guid = ?",
                            (definition.bytes_le, BASE_ITEM.bytes_le)).fetchone()
        return row[0] if row else None


def new_service(db, port, client="Test client"):
    return SyncServiceCreate(db.handle if db else None, utf16("127.0.0.1:%d" % port), utf16(client),
                             utf16(scramble("consumer-key")), utf16(scramble("consumer-secret")),
                             utf16("en-GB"))


def authenticate(service, user, password):
    record = SR_ERROR_RECORD(-1, None)
    result = SyncServiceAuthenticate(service, utf16(user), utf16(password), ctypes.byref(record))
    return result, record.code, take_bstr(record.text)


def token_of(service):
    seen = []
    callback = sr.STRING_RESULT_CALLBACK(lambda address: seen.append(sr.read_utf16z(address)))
    flag = ctypes.c_int(0)
    SyncServiceGetAuthToken(service, callback, ctypes.byref(flag))
    return (seen[0] if seen else None), flag.value


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.db = Database()
        self.sync_service = new_service(self.db, self.service.port)
        self.assertTrue(self.sync_service)

    def tearDown(self):
        SyncServiceDelete(self.sync_service)
        self.db.close()

    def test_results_and_error_records(self):
        self.assertEqual(authenticate(self.sync_service, "alice", "wrong"),
                         (2, 5, "Invalid password"))
        self.assertEqual(authenticate(self.sync_service, "nobody", "x"),
                         (1, 5, "Invalid Username"))
        self.assertEqual(token_of(self.sync_service), ("", 0))  # still signed out
        self.assertIsNone(self.db.account_value(USER_EMAILADDRESS))
        self.assertEqual(authenticate(self.sync_service, "bob", "bob-pw"), (6, -1, None))
        self.assertEqual(self.db.account_value(USER_EMAILADDRESS), b"bob@example.org\0")
        self.assertEqual(self.db.account_value(USER_PRIVILEGELEVEL), (3).to_bytes(4, "little"))

    def test_a_page_instead_of_a_reply_is_a_transport_failure(self):
        portal = Service("--fault", "html")
        try:
            sync_service = new_service(self.db, portal.port)
            result, code, text = authenticate(sync_service, "bob", "bob-pw")
            SyncServiceDelete(sync_service)
        finally:
            portal.stop()
        self.assertEqual((result, code), (0, 5))
        self.assertIn("Received unexpected content type: text/html", text)
        self.assertIsNone(self.db.account_value(USER_EMAILADDRESS))

    def test_token_callback_and_expiry(self):
        self.assertEqual(authenticate(self.sync_service, "alice", "alice-pw")[0], 6)
        token, flag = token_of(self.sync_service)
        self.assertEqual(flag, 0)
        self.assertRegex(token, "^[0-9a-f]{64}$")
        self.assertEqual(token_of(self.sync_service)[0], token)
        flag = ctypes.c_int(0)
        self.assertFalse(SyncRefreshAuth(self.sync_service, ctypes.byref(flag)))
        # Expired: the token is due at once, and the next fetch refreshes it.
        SyncServiceExpireAuthToken(self.sync_service)
        renewed, flag = token_of(self.sync_service)
        self.assertEqual(flag, 0)
        self.assertRegex(renewed, "^[0-9a-f]{64}$")
        self.assertNotEqual(renewed, token)

    def test_null_handles(self):
        SyncServiceExpireAuthToken(None)
        SyncServiceDelete(None)
        SyncDelete(None)
        SyncCancelSync(None)
        flag = ctypes.c_int(0)
        self.assertFalse(SyncRefreshAuth(None, ctypes.byref(flag)))
        self.assertEqual(flag.value, 0)
        self.assertIsNone(SyncCreate(None, self.sync_service, None))
        self.assertIsNone(SyncCreate(self.db.handle, None, None))


class RefreshTest(unittest.TestCase):
    """Services whose tokens live a few seconds, on the real clock."""

    def test_refresh_when_due_and_failure_flag(self):
        service = Service("--token-lifetime", "4")
        db = Database()
        sync_service = new_service(db, service.port)
        try:
            self.assertEqual(authenticate(sync_service, "alice", "alice-pw")[0], 6)
            signed_in = time.monotonic()
            token = token_of(sync_service)[0]
            flag = ctypes.c_int(0)
            self.assertFalse(SyncRefreshAuth(sync_service, ctypes.byref(flag)))
            time.sleep(max(0.0, signed_in + 3.7 - time.monotonic()))
            self.assertTrue(SyncRefreshAuth(sync_service, ctypes.byref(flag)))
            self.assertEqual(flag.value, 0)
            self.assertNotEqual(token_of(sync_service)[0], token)
            self.assertFalse(SyncRefreshAuth(sync_service, ctypes.byref(flag)))
        finally:
            SyncServiceDelete(sync_service)
            db.close()
            service.stop()

    def test_a_refresh_the_service_refuses_sets_flag_2(self):
        service = Service("--token-lifetime", "1")
        db = Database()
        sync_service = new_service(db, service.port)
        try:
            self.assertEqual(authenticate(sync_service, "alice", "alice-pw")[0], 6)
            time.sleep(1.2)  # past the expiry: the service answers AUTH_EXPIRED
            flag = ctypes.c_int(0)
            self.assertFalse(SyncRefreshAuth(sync_service, ctypes.byref(flag)))
            self.assertEqual(flag.value, 2)
            self.assertEqual(token_of(sync_service), (None, 2))
        finally:
            SyncServiceDelete(sync_service)
            db.close()
            service.stop()


class EngineTest(unittest.TestCase):
    def test_engine_handles_and_empty_note_lists(self):
        db = Database()
        sync_service = new_service(db, 1)
        events = []
        callback = sr.CREATE_CALLBACK["Sync"]()
        delegates = [t(lambda *a, i=i: events.append(i))
                     for i, t in enumerate(sr.CALLBACK_CLASSES["Sync"][1])]
        sr.SET_DELEGATES["Sync"](callback, *delegates)
        engine = SyncCreate(db.handle, sync_service, callback)
        self.assertTrue(engine)
        SyncCancelSync(engine)
        for name, getter in NOTE_LIST_GETTERS.items():
            uids, count, flag = ctypes.c_void_p(1), ctypes.c_uint32(9), ctypes.c_int(0)
            self.assertFalse(getter(engine, ctypes.byref(uids), ctypes.byref(count),
                                    ctypes.byref(flag)), name)
            self.assertEqual((uids.value, count.value, flag.value), (None, 0, 0), name)
        SyncDelete(engine)
        sr.DELETE_CALLBACK["Sync"](callback)
        self.assertEqual(events, [])
        SyncServiceDelete(sync_service)
        db.close()


if __name__ == "__main__":
    unittest.main()
