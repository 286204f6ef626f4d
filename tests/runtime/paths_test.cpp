/*
 * Tests how settings are kept in a per-user file and how the program's folders are chosen from
 * stored settings, environment variables and defaults. Each fixture points the configuration and
 * data locations at a fresh temporary folder through ScopedEnv, so the real home folder is left
 * alone. SettingsKey values are checked through their own getters and through the raw file. CPaths
 * is checked by pointing its environment sources and stored values at known folders and comparing
 * the UTF-16 paths it returns.
 */
#include "runtime/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "runtime/temp_folder.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Converts the UTF-16 path to UTF-8 for stat; a path that does not exist, or that names a plain
// file, gives false.
bool IsFolder(const std::u16string& path) {
  struct stat st;
  return ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Declared after temp_, so the override is set once the folder exists, and it is restored before
  // the folder is removed, since members are destroyed in reverse order.
  ScopedEnv config_{"SCRIVORA_CONFIG_DIR", temp_ / "config"};
  // Both keys live in one settings file but act as separate sections, as the tests below show.
  platform::SettingsKey key_{"Software\\Scrivora"};
  platform::SettingsKey previous_{"Software\\Scrivora3"};
};

TEST_F(SettingsStoreTest, ValuesRoundTripThroughTheFile) {
  // Covers the empty string, characters that mean something in the file format ('=', brackets,
  // backslashes, a trailing backslash) and multi-byte UTF-8; each must come back byte for byte.
  const std::string values[] = {"",
                                "/plain/path/",
                                "with = sign and [brackets]",
                                "*:\\Scrivora\\new",
                                "trailing\\",
                                "\xC3\xBCnic\xC3\xB6"
                                "de \xE2\x82\xAC"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(key_.SetString("LogPath", value));
    std::string read;
    ASSERT_TRUE(key_.GetString("LogPath", read));
    EXPECT_EQ(read, value);
  }
}

TEST_F(SettingsStoreTest, KeysAreSeparateAndValuesCanBeDeleted) {
  ASSERT_TRUE(key_.SetString("ScrivoraPath", "/a"));
  ASSERT_TRUE(previous_.SetString("ScrivoraPath", "/b"));
  ASSERT_TRUE(key_.SetString("DatabasePath", "/c"));
  std::string value;
  // A value written under one key must not show up under the other, and a name set only under key_
  // is absent under previous_.
  ASSERT_TRUE(previous_.GetString("ScrivoraPath", value));
  EXPECT_EQ(value, "/b");
  EXPECT_FALSE(previous_.GetString("DatabasePath", value));

  // DeleteValue gives true only when the value existed, so the second call fails, and the other
  // value under the same key survives.
  EXPECT_TRUE(key_.DeleteValue("ScrivoraPath"));
  EXPECT_FALSE(key_.DeleteValue("ScrivoraPath"));
  EXPECT_FALSE(key_.GetString("ScrivoraPath", value));
  ASSERT_TRUE(key_.GetString("DatabasePath", value));
  EXPECT_EQ(value, "/c");
}

TEST_F(SettingsStoreTest, RefusesWhatTheFileCannotHold) {
  // Names that would break a name=value line or look like a section header are refused, as are
  // values with line breaks.
  for (const char* name : {"", "a=b", "[Section]", "two\nlines", "cr\r"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(key_.SetString(name, "x"));
  }
  for (const char* value : {"two\nlines", "cr\r"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(key_.SetString("LogPath", value));
  }
  std::string value;
  // None of the refused writes left a value behind.
  EXPECT_FALSE(key_.GetString("LogPath", value));
}

TEST_F(SettingsStoreTest, ReadsAHandWrittenFile) {
  // The file is written by hand, so its folder has to be made first.
  std::filesystem::create_directories(temp_ / "config");
  // Mixes CRLF and LF endings; the line without '=' and the line with an empty name are skipped,
  // and only the first '=' splits name from value, so '/data/a=b' keeps its second '='.
  test::WriteWholeFile(platform::SettingsFilePath(),
                       "[Software\\Scrivora]\r\nLogPath=*:\\Logs\r\n"
                       "garbage line\n=no name\n"
                       "DatabasePath=/data/a=b\n"
                       "[Software\\Scrivora3]\nLogPath=/old\n");
  const std::pair<std::string, std::string> expected[] = {{"LogPath", "*:\\Logs"},
                                                          {"DatabasePath", "/data/a=b"}};
  for (const auto& [name, want] : expected) {
    std::string value;
    ASSERT_TRUE(key_.GetString(name, value)) << name;
    EXPECT_EQ(value, want);
  }
  // Writing through key_ rewrites the file, and the other section must survive that rewrite.
  ASSERT_TRUE(key_.SetString("ScrivoraPath", "/s"));
  std::string value;
  ASSERT_TRUE(previous_.GetString("LogPath", value));
  EXPECT_EQ(value, "/old");
}

TEST_F(SettingsStoreTest, WritesAtomicallyAndLeavesNoTemporaryFile) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(key_.SetString("LogPath", std::to_string(i)));
  std::vector<std::string> names;
  // Lists the folder to check that no temporary file from the writes is left beside the settings
  // file.
  for (const auto& entry : std::filesystem::directory_iterator(temp_ / "config")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
  // Only the last of the five values is kept, the section header is written in brackets, and lines
  // end in a bare LF.
  EXPECT_EQ(test::ReadWholeFile(platform::SettingsFilePath()), "[Software\\Scrivora]\nLogPath=4\n");
}

TEST_F(SettingsStoreTest, AnUnwritableFolderFailsWithoutHarm) {
  // A regular file sits where a folder would be needed, so the configuration folder under it can
  // never be created.
  test::WriteWholeFile(temp_ / "file", "x");
  ScopedEnv blocked("SCRIVORA_CONFIG_DIR", temp_ / "file/config");
  EXPECT_FALSE(key_.SetString("LogPath", "/x"));
  std::string value;
  EXPECT_FALSE(key_.GetString("LogPath", value));
}

TEST(SettingsFolderTest, OverrideThenXdgThenHome) {
  struct Case {
    const char* override_dir;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/portable/cfg", "/xdg", "/home/u", "/portable/cfg"},
      {"", "/xdg", "/home/u", "/xdg/Scrivora"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/Scrivora"},
  };
  // An override is used as given; an empty override counts as unset and falls through to
  // XDG_CONFIG_HOME plus '/Scrivora'; with neither set, HOME gets '/.config/Scrivora'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A null value unsets the variable; all three variables are restored at the end of each pass.
    ScopedEnv override_dir("SCRIVORA_CONFIG_DIR", c.override_dir);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::SettingsFolder(), c.expected);
  }
}

TEST(PortablePathTest, StarColonMeansTheProgramsVolume) {
  struct Case {
    std::u16string_view value, root, expected;
  } cases[] = {
      {u"*:\\Scrivora\\Data", u"/media/stick", u"/media/stick/Scrivora/Data"},
      {u"*:/Scrivora", u"/media/stick/", u"/media/stick/Scrivora"},
      {u"*:", u"/media/stick", u"/media/stick/"},
      {u"*:\\Data", u"/", u"/Data"},
      {u"*:Data", u"/media/stick", u"*:Data"},
      {u"**:\\Data", u"/media/stick", u"**:\\Data"},
      {u"/home/u/Data", u"/media/stick", u"/home/u/Data"},
  };
  // A leading '*:' followed by a slash, a backslash or nothing is replaced by the volume root,
  // with backslashes turned into slashes: '*:\\Scrivora\\Data' on '/media/stick' gives
  // '/media/stick/Scrivora/Data'. A root ending in a slash, or the root '/', gives no doubled
  // slash, and anything else, including '*:Data' and '**:', comes back unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.value));
    EXPECT_EQ(ExpandPortablePath(c.value, c.root), c.expected);
  }
}

TEST(SettingsKeyPathTest, NamesTheProductKey) {
  // A subkey name is appended after a backslash.
  EXPECT_EQ(SettingsKeyPath(), u"Software\\Scrivora");
  EXPECT_EQ(SettingsKeyPath(u"Sync"), u"Software\\Scrivora\\Sync");
}

// The folders, each source in turn.
class FoldersTest : public ::testing::Test {
 protected:
  // Builds the absolute UTF-16 path of a name inside the temporary folder, the form CPaths
  // returns.
  std::u16string At(const std::string& relative) const {
    return Utf8ToUtf16(std::string_view(temp_ / relative));
  }
  TempFolder temp_;
  ScopedEnv config_{"SCRIVORA_CONFIG_DIR", temp_ / "config"};
  ScopedEnv data_{"XDG_DATA_HOME", temp_ / "data"};
  // Both portable variables are unset, so the defaults do not depend on the machine running the
  // test.
  ScopedEnv device_{"U3_DEVICE_DOCUMENT_PATH", nullptr};
  ScopedEnv app_data_{"U3_APP_DATA_PATH", nullptr};
  // Declared last, so it is built after every ScopedEnv above has taken effect and destroyed
  // before they restore the environment.
  CPaths paths_;
};

TEST_F(FoldersTest, DefaultsDeriveFromTheLocalApplicationDataFolder) {
  EXPECT_EQ(paths_.ScrivoraPath(), At("data/Scrivora/Scrivora/"));
  EXPECT_EQ(paths_.DatabasePath(), At("data/Scrivora/Scrivora/Databases/"));
  EXPECT_EQ(paths_.LogPath(), At("data/Scrivora/Scrivora/Logs/"));
  EXPECT_EQ(paths_.PreviousScrivoraPath(), At("data/Scrivora/Scrivora/"));
  EXPECT_EQ(paths_.PreviousDatabasePath(), At("data/Scrivora/Scrivora/Databases3/"));
  // By the time the getters above have run, each of these subfolders exists on disk.
  for (const char* folder : {"Databases", "Logs", "Databases3"}) {
    EXPECT_TRUE(IsFolder(At(std::string("data/Scrivora/Scrivora/") + folder))) << folder;
  }
}

TEST_F(FoldersTest, EnvironmentSourcesInOrder) {
  {
    // U3_APP_DATA_PATH replaces the data folder but keeps both Scrivora levels; the same paths_
    // object gives new results as the environment changes, so the paths are worked out on each
    // call.
    ScopedEnv app_data("U3_APP_DATA_PATH", temp_ / "u3app");
    EXPECT_EQ(paths_.ScrivoraPath(), At("u3app/Scrivora/Scrivora/"));
    // The previous version never looked at the portable variables.
    EXPECT_EQ(paths_.PreviousScrivoraPath(), At("data/Scrivora/Scrivora/"));
    // U3_DEVICE_DOCUMENT_PATH takes precedence over U3_APP_DATA_PATH and uses one Scrivora level;
    // its trailing slash is not doubled.
    ScopedEnv device("U3_DEVICE_DOCUMENT_PATH", temp_ / "u3doc/");
    EXPECT_EQ(paths_.ScrivoraPath(), At("u3doc/Scrivora/"));
    EXPECT_EQ(paths_.LogPath(), At("u3doc/Scrivora/Logs/"));
  }
  // Without XDG_DATA_HOME the default falls back to HOME/.local/share.
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", temp_ / "home");
  EXPECT_EQ(paths_.ScrivoraPath(), At("home/.local/share/Scrivora/Scrivora/"));
}

TEST_F(FoldersTest, StoredSettingsWin) {
  ScopedEnv device("U3_DEVICE_DOCUMENT_PATH", temp_ / "u3doc");
  // Stored values beat the portable variable: a stored folder gets a trailing slash, and the
  // database folder is derived from the stored Scrivora folder.
  ASSERT_TRUE(paths_.Settings().SetString("ScrivoraPath", temp_ / "mine"));
  ASSERT_TRUE(paths_.Settings().SetString("LogPath", temp_ / "logs/"));
  // The previous version reads its own key under another value name, and a value that already ends
  // in a backslash gets no slash added.
  ASSERT_TRUE(paths_.PreviousSettings().SetString("DefaultDatabasePath", temp_ / "old\\"));
  EXPECT_EQ(paths_.ScrivoraPath(), At("mine/"));
  EXPECT_EQ(paths_.DatabasePath(), At("mine/Databases/"));
  EXPECT_EQ(paths_.LogPath(), At("logs/"));
  EXPECT_EQ(paths_.PreviousDatabasePath(), At("old\\"));
  // An empty stored value counts as none.
  ASSERT_TRUE(paths_.Settings().SetString("ScrivoraPath", ""));
  EXPECT_EQ(paths_.ScrivoraPath(), At("u3doc/Scrivora/"));
}

TEST_F(FoldersTest, PortableStoredValueLandsOnTheProgramsVolume) {
  ASSERT_TRUE(paths_.Settings().SetString("DatabasePath", "*:\\ScrivoraPortableTest\\Db"));
  // '*:' values expand against the mount point of the running executable.
  const std::string volume = platform::MountPointOf(platform::ExecutablePath());
  ASSERT_FALSE(volume.empty());
  // A root mount counts as empty, so the expected path starts with one slash instead of two.
  const std::string expected = (volume == "/" ? "" : volume) + "/ScrivoraPortableTest/Db/";
  EXPECT_EQ(paths_.DatabasePath(), Utf8ToUtf16(std::string_view(expected)));
  std::error_code ignored;
  // The folder lies outside the temporary folder, so it is removed here, with errors ignored.
  std::filesystem::remove_all((volume == "/" ? "" : volume) + "/ScrivoraPortableTest", ignored);
}

}  // namespace
}  // namespace scrivora
