/*
 * Tests the log writers under a frozen clock and time zone. CLogFmt builds line prefixes from flag
 * bits. CAppLog and CSRSyncLog open one file per local date in a folder, prune old files of their
 * own kind, write opening and closing lines, and fall back to standard output. CSyncLog keeps
 * lines in memory with a status code and error text. A shared secret list masks registered texts
 * in every output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <span>

#include "platform/clock.h"
#include "platform/crash_report.h"
#include "platform/file_system.h"
#include "platform/scoped_time_zone.h"
#include "runtime/app_log.h"
#include "runtime/log_file.h"
#include "runtime/log_secrets.h"
#include "runtime/sync_log.h"
#include "runtime/temp_folder.h"
#include "runtime/text.h"
#include "runtime/time.h"

namespace scrivora {
namespace {

using test::ReadWholeFile;
using test::TempFolder;

std::u16string U16(const std::string& s) {
  return Utf8ToUtf16(std::string_view(s));
}

// ms since 1970 of a UTC date and time.
int64_t UtcMs(int y, int mo, int d, int h, int mi, int s) {
  return ServiceTimeFromDayNumber(DayNumberFromFields({y, mo, d, h, mi, s, 0}));
}

// 2026-03-06 02:00:07 UTC is 2026-03-05 22:30:07 at UTC-3:30: the local date
// names the files.
constexpr const char* kZone = "NST+3:30";
// Every clock read in LogTest returns this instant, so every prefix and closing line shows the
// local time 22:30:07.
const int64_t kNow = UtcMs(2026, 3, 6, 2, 0, 7);

class LogTest : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{kZone};
  // Members are built in declaration order, so the zone and clock are in force before the
  // temporary folder and any log exist.
  platform::ScopedClock clock_{[] { return kNow; }};
  TempFolder temp_;
  std::u16string folder_ = U16(temp_.path());
};

TEST_F(LogTest, PrefixFollowsTheFlags) {
  struct Case {
    uint32_t flags;
    uint64_t done, total, size;
    // 0x0004 alone adds nothing but adds seconds with 0x0002. For 0x0018, 1 of 3 done gives 33%
    // and 1536 bytes gives 1.5KB (1536 / 1024). With 0x0008 a zero total shows 0%.
    std::u16string_view expected;
  } cases[] = {
      {0x0001, 0, 0, 0, u"2026/03/05 "},
      {0x0002, 0, 0, 0, u"22:30 "},
      {0x0004, 0, 0, 0, u""},
      {0x0006, 0, 0, 0, u"22:30:07 "},
      {0x0007, 0, 0, 0, u"2026/03/05 22:30:07 "},
      {kSyncLogFlags, 35, 100, 0, u"22:30:07 35% "},
      {0x0018, 1, 3, 1536, u"33% 1.5KB "},
      {0x0008, 0, 0, 0, u"0% "},
      {0x8000, 5, 5, 5, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(CLogFmt(c.flags).Prefix(c.done, c.total, c.size), c.expected);
  }
}

TEST_F(LogTest, AppLogWritesOpeningLinesAndClosingLine) {
  {
    CAppLog log(folder_);
    ASSERT_TRUE(log.Open());
    log.Printf("Imported %d notes from \"%s\"", 3, "Inbox");
    log.Printf("%s", "");
    const char* empty = "";
    // Like the empty Printf and WriteLine calls around it, this leaves no line, as the expected
    // file shows.
    log.Printf(empty, 0);
    log.WriteLine(u"");
    // UTF-16 text is written as UTF-8: é becomes C3 A9 and the euro sign E2 82 AC.
    log.WriteLine(u"caf\u00e9 \u20ac");
  }
  // The file is named by the local date, a day behind the UTC one, and the opening and closing
  // lines carry the zone offset.
  EXPECT_EQ(ReadWholeFile(temp_ / "AppLog_2026-03-05.txt"),
            "\nLog opened on 2026/03/05 22:30:07 (UTC-3:30)\n\n"
            "22:30:07 Imported 3 notes from \"Inbox\"\n"
            "22:30:07 caf\xC3\xA9 \xE2\x82\xAC\n"
            "\nLog closed on 2026/03/05 22:30:07 (UTC-3:30)\n\n");
}

TEST_F(LogTest, LongLinesAreNotCut) {
  CLogFile file;
  ASSERT_TRUE(file.Open(U16(temp_ / "long.txt")));
  const std::string text(100000, 'x');
  // Each operand is 100000 characters, so the line is 200001 characters plus the newline, and it
  // must come out whole.
  file.Printf("%s|%s", text.c_str(), text.c_str());
  file.WriteLine(std::u16string_view());  // a null text writes nothing
  file.Close();
  EXPECT_EQ(ReadWholeFile(temp_ / "long.txt"), text + "|" + text + "\n");
}

TEST_F(LogTest, OpeningPrunesFilesOfItsKindOlderThanFourteenDays) {
  constexpr int64_t kDay = 86400000;
  // The cutoff is exact. A file one second past fourteen days is deleted and one a second short is
  // kept. Only dated AppLog names are pruned, so the undated AppLog, the SyncLog file and
  // unrelated files survive.
  struct File {
    const char* name;
    int64_t age_ms;
    bool kept;
  } files[] = {
      {"AppLog_2026-02-01.txt", 33 * kDay, false},
      {"AppLog_2026-02-19.txt", 14 * kDay + 1000, false},
      {"AppLog_2026-02-20.txt", 14 * kDay - 1000, true},
      {"AppLog_2026-03-01.txt", 4 * kDay, true},
      {"AppLog_old.log", 40 * kDay, true},
      {"SyncLog_2026-02-01.txt", 33 * kDay, true},
      {"notes.txt", 40 * kDay, true},
  };
  for (const File& f : files) {
    const std::string path = temp_ / f.name;
    test::WriteWholeFile(path, "old\n");
    const int64_t when = kNow - f.age_ms;
    // Sets both access and modification times. The milliseconds left after whole seconds become
    // nanoseconds.
    const timespec times[2] = {{when / 1000, (when % 1000) * 1000000},
                               {when / 1000, (when % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  CAppLog log(folder_);
  ASSERT_TRUE(log.Open());
  for (const File& f : files) {
    EXPECT_EQ(std::filesystem::exists(temp_ / f.name), f.kept) << f.name;
  }
  EXPECT_TRUE(std::filesystem::exists(temp_ / "AppLog_2026-03-05.txt"));
}

TEST_F(LogTest, UnwritableFolderLeavesLinesOnStandardOutput) {
  // A regular file stands where a folder is needed, so neither log can create file/Logs.
  test::WriteWholeFile(temp_ / "file", "x");
  const std::u16string blocked = U16(temp_ / "file/Logs");
  CAppLog app(blocked);
  CSRSyncLog sync;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(app.Open());
  app.Printf("still %s", "logged");
  EXPECT_FALSE(sync.OpenFile(blocked, U16(temp_ / "db.sqlite")));
  sync.WriteText(3, u"sync line");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The app log's fallback line keeps its time prefix, while the sync line is printed exactly as
  // given.
  EXPECT_EQ(out, "22:30:07 still logged\nsync line\n");
  EXPECT_FALSE(app.File().IsOpen());
  std::u16string memory;
  // The sync log's memory copy is kept even though its file never opened, with CR LF line ends.
  sync.AppendToString(memory, true);
  EXPECT_EQ(memory, u"sync line\r\n");
}

TEST(SyncLogTest, KeepsTheLastThousandLines) {
  CSyncLog log;
  for (int i = 1; i <= 1001; ++i) log.Write(0, "line %d", i);
  std::u16string text;
  EXPECT_TRUE(log.GetChanged());
  // Passing true clears the changed flag, as the next check shows. The AppendToBuffer call below
  // passes false, and the flag stays set.
  log.AppendToString(text, true);
  EXPECT_FALSE(log.GetChanged());
  std::u16string expected;
  for (int i = 2; i <= 1001; ++i) expected += u"line " + U16(std::to_string(i)) + u"\r\n";
  EXPECT_EQ(text, expected);

  // Empty text, direct or formatted, adds no line and leaves the changed flag clear.
  log.WriteText(0, u"");
  log.Write(0, "%s", "");
  EXPECT_FALSE(log.GetChanged());

  std::vector<uint8_t> bytes;
  log.Clear(0);
  log.WriteText(0, u"\u00e9!");
  log.AppendToBuffer(bytes, false);
  // The buffer holds UTF-16 little-endian, so é is E9 00 and each line ends with CR LF as two-byte
  // units.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE9, 0, '!', 0, '\r', 0, '\n', 0}));
  EXPECT_TRUE(log.GetChanged());
}

TEST(SyncLogTest, ErrorTextIsTheFirstErrorLineAfterAnotherCode) {
  struct Step {
    uint32_t code;
    const char16_t* text;
  } steps[] = {{0, u"start"},
               {10, u"first failure"},
               {10, u"second failure"},
               {3, u"retrying"},
               {10, u"third failure"}};
  CSyncLog log;
  std::u16string error;
  EXPECT_FALSE(log.GetErrorText(error, false));
  for (const Step& s : steps) log.WriteText(s.code, s.text);
  EXPECT_EQ(log.GetStatus(), 10u);
  EXPECT_TRUE(log.GetErrorText(error, true));
  // The error text is the first line of the last run of lines with the status code. Code 3 ended
  // the earlier run, so third failure is returned rather than first failure.
  EXPECT_EQ(error, u"third failure");
  // After the call with true, the next call finds no error text.
  EXPECT_FALSE(log.GetErrorText(error, false));

  CSyncLog other;
  for (const Step& s : std::span(steps, 3)) other.WriteText(s.code, s.text);
  EXPECT_TRUE(other.GetErrorText(error, false));
  EXPECT_EQ(error, u"first failure");
  // Clear sets the status to its argument and drops the error text.
  other.Clear(2);
  EXPECT_EQ(other.GetStatus(), 2u);
  EXPECT_FALSE(other.GetErrorText(error, false));
}

TEST(DriveTypeTest, NamesAndFileSystems) {
  const std::pair<uint32_t, std::u16string_view> names[] = {
      {0, u"Unknown"}, {1, u"0x0001"},  {2, u"Removable"}, {3, u"Fixed"},      {4, u"Remote"},
      {5, u"CDROM"},   {6, u"RAMDisk"}, {7, u"0x0007"},    {0x1234, u"0x1234"}};
  // Types 0 and 2 to 6 have names. Every other value is shown as 0x and four hex digits.
  for (const auto& [type, name] : names) EXPECT_EQ(DriveTypeName(type), name) << type;
  const std::pair<int64_t, uint32_t> kinds[] = {
      {0x6969, platform::kDriveRemote},      {0xFF534D42, platform::kDriveRemote},
      {0x01021994, platform::kDriveRamdisk}, {0x858458F6, platform::kDriveRamdisk},
      {0x9660, platform::kDriveCdrom},       {0xEF53, platform::kDriveFixed}};
  for (const auto& [magic, type] : kinds) EXPECT_EQ(platform::DriveTypeOfFileSystem(magic), type);
  // Checked only where /dev/shm exists. The path itself need not exist for its file system to be
  // classified.
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_EQ(platform::GetDriveType("/dev/shm/no-such-file"), platform::kDriveRamdisk);
  }
}

TEST(DatabaseDescriptionTest, NetworkPathsAreRemoteAndNamedByTheirFirstTwoCharacters) {
  CSRSyncLog log;
  // Network paths show 0B and Remote, and the first two characters of the path stand in the mount
  // point's place.
  EXPECT_EQ(log.DescribeDatabase(u"\\\\server\\share\\notes.db"), u"(0B Remote \\\\)");
  EXPECT_EQ(log.DescribeDatabase(u"//server/share/notes.db"), u"(0B Remote //)");
  EXPECT_EQ(log.DescribeDatabase(u""), u"");
  EXPECT_EQ(log.SizeChange(), u"");
}

TEST_F(LogTest, SyncLogFileDescribesTheDatabaseAndItsGrowth) {
  const std::string db = temp_ / "notes.db";
  // The comma operator creates the empty file and then passes its path to resize_file, giving a
  // 1000000-byte database.
  std::filesystem::resize_file((test::WriteWholeFile(db, ""), db), 1000000);
  const std::u16string logs = U16(temp_ / "Logs");
  // 1000000 bytes shows as 977KB (1000000 / 1024 is 976.6, rounded), followed by the drive type
  // and mount point.
  const std::string expected_description = "(977KB " +
                                           Utf16ToUtf8(DriveTypeName(platform::GetDriveType(db))) +
                                           " " + platform::MountPointOf(db) + ")";

  CSRSyncLog log;
  ASSERT_TRUE(log.OpenFile(logs, U16(db)));
  EXPECT_EQ(platform::CrashReportInfo(platform::kCrashSlotDatabase), U16(expected_description));
  log.WriteText(0, u"22:30:07 0% Sync started");
  log.WriteText(0, u"");
  std::filesystem::resize_file(db, 1500000);
  log.CloseFile();
  // Reopening after a shrink: the old file gets a second session.
  ASSERT_TRUE(log.OpenFile(logs, U16(db)));
  std::filesystem::resize_file(db, 500000);
  log.CloseFile();

  const std::string opened = "\nLog opened on 2026/03/05 22:30:07 (UTC-3:30) ";
  // The first session closes at 1500000 bytes, shown as 1.4MB, up 488KB. The second opens at
  // 1.4MB, so substr(7) drops the old size text, and it closes at 488KB, down 977KB. Both sessions
  // go to the same dated file.
  EXPECT_EQ(ReadWholeFile(temp_ / "Logs/SyncLog_2026-03-05.txt"),
            opened + expected_description + "\n\n22:30:07 0% Sync started\n" +
                "\nLog closed on 2026/03/05 22:30:07 (UTC-3:30) (1.4MB +488KB)\n\n" + opened +
                "(1.4MB " + expected_description.substr(7) + "\n\n" +
                "\nLog closed on 2026/03/05 22:30:07 (UTC-3:30) (488KB -977KB)\n\n");
  std::u16string memory;
  log.AppendToString(memory, false);
  // Only the logged line reaches the memory copy. The opening and closing lines go to the file
  // alone.
  EXPECT_EQ(memory, u"22:30:07 0% Sync started\r\n");
}

TEST_F(LogTest, ASecretStaysMaskedUntilItsLastUserRemovesIt) {
  const auto masked = [](std::u16string text) {
    RedactLogSecrets(text);
    return text;
  };
  AddLogSecret(u"tok-42");
  // The UTF-8 call counts as a second reference to the same text.
  AddLogSecretUtf8("tok-42");  // a second user of the same text
  RemoveLogSecret(u"tok-42");
  // The mask is eight asterisks, whatever the secret's length.
  EXPECT_EQ(masked(u"token tok-42"), u"token ********");
  RemoveLogSecretUtf8("tok-42");
  EXPECT_EQ(masked(u"token tok-42"), u"token tok-42");
  // The count does not go below zero, so the single add that follows masks the text again.
  RemoveLogSecret(u"tok-42");  // one removal too many changes nothing
  AddLogSecret(u"tok-42");
  EXPECT_EQ(masked(u"token tok-42"), u"token ********");
  RemoveLogSecret(u"tok-42");
}

// A whole sync run's worth of lines, through every writer, with the user's
// password, the authentication token and the consumer secret in some of them.
TEST_F(LogTest, NoSecretReachesAnyLog) {
  const std::u16string password = u"c0rrect-h0rse";
  const std::u16string token = u"S=s12:U=4f1:E=18a0b:C=17f:P=1cd:A=scrivora:H=9e2f0c";
  const std::u16string secret = u"7d1c55aa0e3b";
  for (const auto& s : {password, token, secret}) AddLogSecret(s);
  const std::string pw = Utf16ToUtf8(password), tok = Utf16ToUtf8(token), sec = Utf16ToUtf8(secret);

  CAppLog app(folder_);
  ASSERT_TRUE(app.Open());
  CSRSyncLog sync;
  ASSERT_TRUE(sync.OpenFile(folder_, U16(temp_ / "notes.db")));
  ::testing::internal::CaptureStdout();
  CLogFile console;  // no file: standard output
  for (int round = 0; round < 40; ++round) {
    sync.Write(0, "%u%% Authenticating alice with password %s (consumer secret %s)", round,
               pw.c_str(), sec.c_str());
    sync.Write(0, "getSyncState(authToken=%s) executed", tok.c_str());
    sync.Write(0, "Sending note %d to https://service.example/srapi/note/s12", round);
    // Every seventh round uses code 10, so the error text also holds a token line. The token
    // appears twice back to back.
    sync.Write(round % 7 == 6 ? 10 : 0, "SRAPIUserException: token %s%s expired", tok.c_str(),
               tok.c_str());
    app.Printf("Mail to alice: auth=%s/%s", tok.c_str(), pw.c_str());
    console.Printf("fallback line %s", sec.c_str());
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  sync.CloseFile();
  app.Close();

  std::u16string memory, error;
  sync.AppendToString(memory, false);
  sync.GetErrorText(error, false);
  const std::string texts[] = {ReadWholeFile(temp_ / "AppLog_2026-03-05.txt"),
                               ReadWholeFile(temp_ / "SyncLog_2026-03-05.txt"), out,
                               Utf16ToUtf8(memory), Utf16ToUtf8(error)};
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(pw), std::string::npos);
    EXPECT_EQ(text.find(tok), std::string::npos);
    EXPECT_EQ(text.find(sec), std::string::npos);
    EXPECT_EQ(text.find("S=s12"), std::string::npos);
    // Each output, the error text included, must show the mask, proving the lines were written and
    // not dropped.
    EXPECT_NE(text.find("********"), std::string::npos);
  }
  EXPECT_NE(texts[1].find("Authenticating alice with password ********"), std::string::npos);
  // Secrets added here would stay registered, so they are cleared for the tests that follow.
  ClearLogSecrets();
}

}  // namespace
}  // namespace scrivora
