"""The callback objects of every class through their create, set and delete
functions, with Python delegates kept alive by the test."""
import os
import shutil
import tempfile
import unittest

# The global callback touches the global state, which reads its folders when
# first used: point them at a private folder before the library is touched.
TEMP = tempfile.mkdtemp(prefix="scrivora-abi-callbacks-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


def null_delegates(delegate_types):
    return [t() for t in delegate_types]  # NULL function pointers


class CallbackObjectsTest(unittest.TestCase):
    def test_create_set_and_delete_every_class(self):
        database = sr.CSRBaseCreateInstance()
        self.addCleanup(sr.RELEASE["CSRBaseDeleteInstance"], database)
        for cls, (create_args, delegate_types, _) in sr.CALLBACK_CLASSES.items():
            with self.subTest(cls=cls):
                callback = sr.CREATE_CALLBACK[cls](*([database] if create_args else []))
                self.assertTrue(callback)
                # Real delegates, then empty ones: both are accepted.
                delegates = [t(lambda *args: 0) for t in delegate_types]
                sr.SET_DELEGATES[cls](callback, *delegates)
                sr.SET_DELEGATES[cls](callback, *null_delegates(delegate_types))
                sr.SET_DELEGATES[cls](None, *delegates)  # ignored
                sr.DELETE_CALLBACK[cls](callback)
                sr.DELETE_CALLBACK[cls](None)

    def test_database_callback_without_database_and_after_it(self):
        sr.RELEASE["DeleteSRBaseCallback"](sr.CREATE_CALLBACK["SRBase"](None))
        database = sr.CSRBaseCreateInstance()
        callback = sr.CREATE_CALLBACK["SRBase"](database)
        sr.RELEASE["CSRBaseDeleteInstance"](database)  # released first by mistake
        sr.RELEASE["DeleteSRBaseCallback"](callback)

    def test_clipboard_callback_is_freed_by_its_own_delete(self):
        callback = sr.CREATE_CALLBACK["ClipboardCapture"]()
        sr.DELETE_CALLBACK["ClipboardCapture"](callback)  # one reference: freed

    def test_global_callbacks_can_be_made_and_released_repeatedly(self):
        first = sr.CREATE_CALLBACK["Global"]()
        second = sr.CREATE_CALLBACK["Global"]()
        self.assertTrue(first and second and first != second)
        sr.RELEASE["DeleteGlobalCallback"](second)
        sr.RELEASE["DeleteGlobalCallback"](first)
        third = sr.CREATE_CALLBACK["Global"]()
        sr.RELEASE["DeleteGlobalCallback"](third)


if __name__ == "__main__":
    unittest.main()
