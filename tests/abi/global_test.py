"""The Global_ family as the user interface calls it: folders from the settings
file and the environment, the shutdown flags, the main window, task hand-over
refusals, the sync log text through a callback and the run-time resources."""
import ctypes
import os
import shutil
import tempfile
import unittest

# The global state reads its folders when first used: point them at a private
# folder before the library is touched.
TEMP = tempfile.mkdtemp(prefix="scrivora-abi-global-")
os.environ["SCRIVORA_CONFIG_DIR"] = os.path.join(TEMP, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(TEMP, "data")
for _name in ("U3_DEVICE_DOCUMENT_PATH", "U3_APP_DATA_PATH"):
    os.environ.pop(_name, None)
os.makedirs(os.path.join(TEMP, "config"))
with open(os.path.join(TEMP, "config", "settings.ini"), "w", encoding="utf-8") as f:
    f.write("[Software\\Scrivora]\nDatabasePath=%s\n" % os.path.join(TEMP, "my dbs"))

import scrivora_abi as sr  # noqa: E402  (after the environment is ready)
from scrivora_abi import BSTR, take_bstr, utf16  # noqa: E402


def tearDownModule():
    shutil.rmtree(TEMP, ignore_errors=True)


def get_text(name):
    out = BSTR(0xDEAD)
    ok = getattr(sr, name)(ctypes.byref(out))
    return ok, take_bstr(out.value)


class FoldersTest(unittest.TestCase):
    def test_each_folder_ends_with_a_separator_and_exists(self):
        data = os.path.join(TEMP, "data", "Scrivora", "Scrivora")
        expected = {
            "Global_GetScrivoraPath": data + "/",
            "Global_GetDatabasePath": os.path.join(TEMP, "my dbs") + "/",
            "Global_GetLogPath": data + "/Logs/",
            "Global_GetScrivora31Path": data + "/",
            "Global_GetScrivora31DatabasePath": data + "/Databases3/",
        }
        for name, folder in expected.items():
            with self.subTest(name=name):
                self.assertEqual(get_text(name), (1, folder))
                self.assertTrue(os.path.isdir(folder))

    def test_registry_path_names_the_settings_key(self):
        self.assertEqual(get_text("Global_GetRegistryPath"), (1, "Software\\Scrivora"))

    def test_null_out_is_refused(self):
        for name in sr.GLOBAL_TEXT_GETTERS:
            with self.subTest(name=name):
                self.assertEqual(getattr(sr, name)(None), 0)

    def test_application_log_is_open_in_the_log_folder(self):
        get_text("Global_GetLogPath")
        logs = os.path.join(TEMP, "data", "Scrivora", "Scrivora", "Logs")
        names = [n for n in os.listdir(logs) if n.startswith("AppLog_")]
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], r"^AppLog_\d{4}-\d\d-\d\d\.txt$")
        with open(os.path.join(logs, names[0]), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"^\nLog opened on \d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
                                       r"\(UTC[+-]\d+:\d\d\)\n\n")


class FlagsAndWindowTest(unittest.TestCase):
    def test_flags_return_their_old_value(self):
        for setter in (sr.Global_SetTerminatingFlag, sr.Global_SetClosingBaseFlag):
            with self.subTest(setter=setter.__name__):
                self.assertEqual(setter(1), 0)
                self.assertEqual(setter(1), 1)
                self.assertEqual(setter(0), 1)
                self.assertEqual(setter(0), 0)

    def test_zero_is_not_a_window(self):
        self.assertEqual(sr.Global_SetMainFrameWindow(0), 0)
        self.assertEqual(sr.Global_SetMainFrameWindow(0x10203), 1)

    def test_null_task_is_refused(self):
        for mode in (sr.SR_EXECUTE_DISPATCH, sr.SR_EXECUTE_NOW):
            self.assertEqual(sr.Global_ExecuteTask(None, mode), 0)


class SyncLogTextTest(unittest.TestCase):
    def test_text_arrives_through_the_callback(self):
        received = []
        callback = sr.STRING_RESULT_CALLBACK(lambda p: received.append(sr.read_utf16z(p)))
        self.assertEqual(sr.Global_GetSyncLogText(callback), 1)
        self.assertEqual(received, [""])

    def test_null_callback_is_refused(self):
        self.assertEqual(sr.Global_GetSyncLogText(sr.STRING_RESULT_CALLBACK()), 0)


class LoadResourcesTest(unittest.TestCase):
    def test_accepts_a_resource_document_and_refuses_anything_else(self):
        cases = [
            ("<RES><STRING><A>Caf\u00e9</A></STRING><BITMAP><B>Qk0=</B></BITMAP>"
             "<HTML><C><p>x</p></C></HTML></RES>", 1),
            ("<RES/>", 1),
            ("<RES><STRING><A>x</STRING></RES>", 0),
            ("<OTHER/>", 0),
            ("", 0),
        ]
        for document, expected in cases:
            with self.subTest(document=document):
                self.assertEqual(sr.Global_LoadResources(utf16(document)), expected)
        self.assertEqual(sr.Global_LoadResources(None), 0)


if __name__ == "__main__":
    unittest.main()
