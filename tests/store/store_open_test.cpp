/*
 * Tests how CSRBase opens and closes a store file, mostly by reading the file back through
 * separate connections (QueryFile, DumpStore, FileBytes). It checks the well-known items written
 * into a new file and reopening that writes nothing. It also checks refusal of bad, truncated and
 * newer files, callbacks that deny an upgrade or an open, and injected failures at each open step.
 * Further tests cover the repair and migration of old stores, the copy made before tables are
 * recreated, connections held by other threads, which object owns the sync log, and the base
 * properties XML. Small helpers answer the callbacks as told and run a second thread that takes or
 * drops its connection on command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/global.h"
#include "runtime/guid.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/open_store.h"
#include "store/tran.h"

namespace scrivora::test {
namespace {

// Formats each byte as two upper-case hex digits, the same form SQLite's hex() returns, so the
// result can be compared with a hex(guid) column.
std::string Hex(const Guid& guid) {
  uint8_t bytes[16];
  guid.ToBytes(bytes);
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    // digits holds two characters plus the terminating NUL, so snprintf never truncates "%02X" for
    // a byte.
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

std::string Num(uint32_t value) {
  return std::to_string(value);
}

// The bytes of a file: what "the file is untouched" compares.
std::string FileBytes(const std::string& path) {
  // Reads the whole file in binary mode. A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on a separate connection, as another program would.
void ExecFile(const std::string& path, const std::string& sql) {
  // Opens a connection of its own for each call, so the store object's connections and locks play
  // no part. The error text is reported through EXPECT and still freed, and the connection is
  // closed even when the SQL fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A callback that answers the two questions as told and counts the events.
class Callback final : public CSRBase::ICallback {
 public:
  // Upgrades are counted whether or not they are denied, so a test can see that the question was
  // asked.
  void CanUpgrade(CTran*, bool* deny) override {
    ++upgrades;
    if (deny_upgrade) *deny = true;
  }
  void CanOpen(CSRBase*, bool* deny) override {
    if (deny_open) *deny = true;
  }
  void OnOpened(CSRBase*) override { ++opened; }
  void OnClosing(CSRBase*) override { ++closing; }
  void OnQuotaExceeded(CTran*, bool*) override {}
  void OnCommitted(CTran*, uint32_t) override {}

  bool deny_upgrade = false, deny_open = false;
  int upgrades = 0, opened = 0, closing = 0;
};

// A later part's open stage that does nothing, so that steps 10 and 11 run.
class NoopStage final : public IOpenStage {};

TEST(StoreOpen, NewStoreHoldsExactlyTheWellKnownItems) {
  OpenStore store;
  ASSERT_TRUE(store.opened()) << LastErrorName();
  const std::string& path = store.path();
  const uint32_t attributes = store.db().aid(Wk::ATTRIBUTES);
  // 98 rows whose types sum to 0, which means every well-known item has type 0 and nothing else is
  // stored.
  EXPECT_EQ(QueryFile(path, "SELECT COUNT(*), SUM(type) FROM items"),
            std::vector<std::string>{"98|0"});
  for (size_t i = 0; i < kWellKnownCount; ++i) {
    const WellKnownItem& entry = kWellKnownItems[i];
    // aids() is indexed like kWellKnownItems, so entry i's uid is aids()[i].
    const uint32_t uid = store.db().aids()[i];
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(QueryFile(path, "SELECT hex(guid), type FROM items WHERE uid=" + Num(uid)),
              std::vector<std::string>{Hex(entry.guid) + "|0"});
    // The name is read from aid 0 at afl 2, stored as plain text, so it compares directly with
    // entry.name.
    EXPECT_EQ(QueryFile(path, "SELECT data FROM attrs WHERE aid=0 AND afl=2 AND uid=" + Num(uid)),
              std::vector<std::string>{std::string(entry.name)});
    // Member of ATTRIBUTES: its (ATTRIBUTES, 0xA0) link names the list.
    EXPECT_EQ(QueryFile(path, "SELECT hex(data) FROM attrs WHERE afl=160 AND uid=" + Num(uid) +
                                  " AND aid=" + Num(attributes)),
              QueryFile(path, "SELECT hex(data) FROM attrs WHERE uid=" + Num(attributes) +
                                  " AND aid=" + Num(attributes) + " AND afl=160"));
  }
  // The list side lists all 98, itself included.
  EXPECT_EQ(QueryFile(path, "SELECT length(data) FROM attrs WHERE afl=80 AND uid=" +
                                Num(attributes) + " AND aid=" + Num(attributes)),
            std::vector<std::string>{"392"});
  const uint32_t base = store.db().aid(Wk::BASE_ITEM);
  // This is the stored form of the version 2 that the migration test later reads back with
  // GetUInt.
  EXPECT_EQ(QueryFile(path, "SELECT hex(data) FROM attrs WHERE afl=1 AND uid=" + Num(base) +
                                " AND aid=" + Num(store.db().aid(Wk::VERSION))),
            std::vector<std::string>{"02000000"});
  EXPECT_EQ(
      QueryFile(path, "SELECT length(data) FROM attrs WHERE aid=0 AND afl=5 AND uid=" + Num(base)),
      std::vector<std::string>{"16"});
  // Nothing was counted as a change to send.
  EXPECT_EQ(QueryFile(path, "SELECT COUNT(*) FROM attrs WHERE csn != 0"),
            std::vector<std::string>{"0"});
}

// Reopening a fresh store, and one that holds a committed note (its counters
// equal the largest uid and csn in use), leaves every byte of the file.
TEST(StoreOpen, ReopeningCommitsNothing) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  // The commit count is taken before the reopens so that the check further down proves opening
  // committed nothing.
  const uint32_t commits = store.db().commit_count();
  const auto aids = store.db().aids();
  ASSERT_TRUE(store.db().Close());
  std::string before = FileBytes(store.path());
  ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
  ASSERT_TRUE(store.db().Close());
  EXPECT_TRUE(FileBytes(store.path()) == before) << "a fresh store";
  EXPECT_EQ(store.db().commit_count(), commits);

  ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
  {
    CTran tran(store.db());
    ASSERT_TRUE(CreateNote(tran, Guid{}, u"n", 0));
    ASSERT_TRUE(tran.Commit());
  }
  ASSERT_TRUE(store.db().Close());
  before = FileBytes(store.path());
  Callback callback;
  // The callback is added only now, so its counters cover this open and the one after it.
  store.db().AddCallback(&callback);
  ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
  EXPECT_TRUE(FileBytes(store.path()) == before) << "a store in use";
  EXPECT_EQ(store.db().aids(), aids);
  EXPECT_EQ(callback.upgrades, 0);
  EXPECT_EQ(callback.opened, 1);
  // Opening an open object closes it first.
  ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
  EXPECT_EQ(callback.closing, 1);
  EXPECT_EQ(callback.opened, 2);
}

TEST(StoreOpen, BadFilesFailCleanly) {
  TempStore temp(false);
  const std::filesystem::path folder = std::filesystem::path(temp.path()).parent_path();
  // A 5000-byte file of 'x' is not SQLite, and a directory named .db is not a file. Both must fail
  // with their own error codes.
  std::ofstream(folder / "text.db") << std::string(5000, 'x');
  std::filesystem::create_directory(folder / "dir.db");
  struct Case {
    const char* name;
    std::u16string path;
    ErrorCode code;
  } cases[] = {
      {"missing", Utf8ToUtf16((folder / "none.db").string()), ErrorCode::FILE_NOT_FOUND},
      {"directory", Utf8ToUtf16((folder / "dir.db").string()), ErrorCode::FILE_NOT_FOUND},
      {"empty path", u"", ErrorCode::INVALID_BASE_FILE_NAME},
      {"not SQLite", Utf8ToUtf16((folder / "text.db").string()), ErrorCode::CANT_OPEN_DATABASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSRBase db;
    // The error is reset before each Open, so the check below proves this failing Open set it.
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(db.Open(c.path));
    EXPECT_EQ(LastError(), c.code) << LastErrorName();
    EXPECT_FALSE(db.IsOpen());
    // A failed Open must leave no open flags behind.
    EXPECT_EQ(db.open_flags(), 0u);
  }
}

TEST(StoreOpen, TruncatedStoreFailsWithoutCrash) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  ASSERT_TRUE(store.db().Close());
  const auto full = std::filesystem::file_size(store.path());
  // The cuts are half, a quarter, 1024 bytes and 100 bytes. A cut file may still open, so the test
  // only requires that IsOpen agrees with the result and that a failure sets an error.
  for (uintmax_t size : {full / 2, full / 4, uintmax_t{1024}, uintmax_t{100}}) {
    SCOPED_TRACE(size);
    const std::string cut = store.path() + std::to_string(size);
    std::filesystem::copy_file(store.path(), cut);
    std::filesystem::resize_file(cut, size);
    CSRBase db;
    SetLastError(ErrorCode::NONE);
    const bool ok = db.Open(Utf8ToUtf16(cut));
    EXPECT_EQ(db.IsOpen(), ok);
    if (!ok) {
      EXPECT_NE(LastError(), ErrorCode::NONE);
    }
    // Both the object's connection and this thread's connection are released before the next size
    // is tried.
    db.Close();
    db.CloseThreadConnection();
  }
}

TEST(StoreOpen, NewerSchemaIsRefused) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  {
    CTran tran(store.db());
    CItem* base = tran.GetItem(store.db().aid(Wk::BASE_ITEM));
    // Version 3 is above the 2 a new store gets, so the next Open must refuse it as a newer
    // schema.
    ASSERT_TRUE(tran.SetUInt(*base, store.db().aid(Wk::VERSION), 3));
    ASSERT_TRUE(tran.Commit(7));
  }
  ASSERT_TRUE(store.db().Close());
  const std::vector<std::string> before = DumpStore(store.path());
  EXPECT_FALSE(store.db().Open(Utf8ToUtf16(store.path())));
  EXPECT_EQ(LastError(), ErrorCode::BASE_INVALID_SCHEME);
  EXPECT_FALSE(store.db().IsOpen());
  // The dump is the same before and after, which proves the refused open changed nothing.
  EXPECT_EQ(DumpStore(store.path()), before);
}

TEST(StoreOpen, CallbacksMayRefuse) {
  struct Case {
    const char* name;
    bool deny_upgrade, deny_open;
    ErrorCode code;
  } cases[] = {
      {"upgrade", true, false, ErrorCode::BASE_UPGRADE_DENIED},
      {"open", false, true, ErrorCode::BASE_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore temp(false);
    Callback callback;
    callback.deny_upgrade = c.deny_upgrade;
    callback.deny_open = c.deny_open;
    temp.db().AddCallback(&callback);
    // Opening this file asks CanUpgrade before the well-known items are committed, and CanOpen
    // later. Either denial fails the Open without ever calling OnOpened.
    EXPECT_FALSE(temp.db().Open(Utf8ToUtf16(temp.path())));
    EXPECT_EQ(LastError(), c.code);
    EXPECT_FALSE(temp.db().IsOpen());
    EXPECT_EQ(callback.opened, 0);
    // Refused before the items were committed: none of them is in the file.
    if (c.deny_upgrade) {
      EXPECT_EQ(QueryFile(temp.path(), "SELECT COUNT(*) FROM items"),
                std::vector<std::string>{"0"});
    }
  }
}

// Failing each step of opening an existing store leaves the object closed and
// the items and attributes as they were; the next open works.
TEST(StoreOpen, FailureAtAnyStepLeavesStoreClosedAndUnchanged) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  // The stage is added while the object is open, so every Open in the loop below runs it.
  store.db().AddOpenStage(std::make_unique<NoopStage>());
  {
    CTran tran(store.db());
    CItem* note = CreateNote(tran, Guid{}, u"kept", 0);
    ASSERT_TRUE(note && SetNoteContent(tran, *note, u"<p>body</p>"));
    ASSERT_TRUE(tran.Commit());
  }
  ASSERT_TRUE(store.db().Close());
  const std::vector<std::string> before = DumpStore(store.path());
  for (int step = 1; step <= 11; ++step) {
    if (step == 2) continue;  // nothing to fail: the object is closed
    SCOPED_TRACE(step);
    // The hook returns false only at the chosen step, so that step fails and every other step
    // proceeds.
    store.db().SetOpenFaultForTesting([step](int at) { return at != step; });
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(store.db().Open(Utf8ToUtf16(store.path())));
    EXPECT_NE(LastError(), ErrorCode::NONE);
    EXPECT_FALSE(store.db().IsOpen());
    // A failed open must leave no pooled connection behind.
    EXPECT_EQ(store.db().pool().ConnectionCount(), 0u);
    EXPECT_EQ(DumpStore(store.path()), before);
  }
  store.db().SetOpenFaultForTesting(nullptr);
  // With the hook cleared, the same file opens normally, showing that no failure left it unusable.
  EXPECT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
}

TEST(StoreOpen, WrongNamesAndTypesAreCorrected) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  const uint32_t flags = store.db().aid(Wk::FLAGS);
  std::string error;
  // ExecSQL writes straight to the tables, outside any unit of work, giving the item a wrong type
  // and a wrong name.
  ASSERT_TRUE(store.db().ExecSQL("UPDATE items SET type=5 WHERE uid=" + Num(flags), error));
  ASSERT_TRUE(store.db().ExecSQL(
      "UPDATE attrs SET data=CAST('WRONG' AS BLOB) WHERE aid=0 AND afl=2 AND uid=" + Num(flags),
      error));
  ASSERT_TRUE(store.db().Close());
  ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
  // The item keeps its uid, while the reopen rewrites its type to 0 and its name back to FLAGS.
  EXPECT_EQ(store.db().aid(Wk::FLAGS), flags);
  EXPECT_EQ(QueryFile(store.path(), "SELECT type FROM items WHERE uid=" + Num(flags)),
            std::vector<std::string>{"0"});
  EXPECT_EQ(
      QueryFile(store.path(), "SELECT data FROM attrs WHERE aid=0 AND afl=2 AND uid=" + Num(flags)),
      std::vector<std::string>{"FLAGS"});
}

// A version-1 store: resources linked with 0x90, the obsolete item, and a
// store written before CONTENT_LENGTH existed.
TEST(StoreOpen, OldStoreIsMigratedAndRepaired) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  CSRBase& db = store.db();
  uint32_t note_uid = 0, resource_uid = 0;
  {
    CTran tran(db);
    CItem* note = CreateNote(tran, Guid{}, u"old", 0);
    CItem* resource = CreateResource(tran, Guid{}, u"r");
    ASSERT_TRUE(note && resource);
    note_uid = note->uid();
    resource_uid = resource->uid();
    ASSERT_TRUE(tran.SetText(*note, db.aid(Wk::CONTENT), 1, std::u16string_view(u"h\u00e9llo")));
    // Whatever digest the old store kept stays: the repair is the length's.
    const uint8_t stale[16] = {0xAB, 0xAB};
    // stale holds two 0xAB bytes followed by zeros. The checks after the reopen read bytes 0 and 2
    // to show that the digest was left as it was.
    ASSERT_TRUE(tran.SetBlob(*note, db.aid(Wk::CONTENT_MD5), 0, stale));
    // 0x90 is the version-1 way of linking a resource. The migration must replace it with
    // list-side and member-side links.
    ASSERT_TRUE(tran.Link(*note, db.aid(Wk::RESOURCE), 0x90, std::span(&resource_uid, 1)));
    CItem* obsolete = tran.CreateItem(kObsoleteItemGuid, 0);
    ASSERT_TRUE(obsolete);
    CItem* base = tran.GetItem(db.aid(Wk::BASE_ITEM));
    // Version 1 marks the store as old, so the next Open asks CanUpgrade once and migrates it.
    ASSERT_TRUE(tran.SetUInt(*base, db.aid(Wk::VERSION), 1));
    // The definition goes; its values stay, stale, as in an old file.
    ASSERT_TRUE(tran.KillItem(db.aid(Wk::CONTENT_LENGTH)));
    ASSERT_TRUE(tran.Commit(7));
  }
  ASSERT_TRUE(db.Close());
  Callback callback;
  db.AddCallback(&callback);
  ASSERT_TRUE(db.Open(Utf8ToUtf16(store.path()))) << LastErrorName();
  EXPECT_EQ(callback.upgrades, 1);
  CTran tran(db);
  CItem* note = tran.GetItem(note_uid);
  ASSERT_TRUE(note);
  EXPECT_EQ(LinkTargets(*note, db.aid(Wk::RESOURCE), kListSide),
            std::vector<uint32_t>{resource_uid});
  // The old 0x90 attribute must be gone once the links are rewritten.
  EXPECT_EQ(note->Find(db.aid(Wk::RESOURCE), 0x90), nullptr);
  CItem* resource = tran.GetItem(resource_uid);
  EXPECT_EQ(LinkTargets(*resource, db.aid(Wk::RESOURCE), kMemberSide),
            std::vector<uint32_t>{note_uid});
  EXPECT_EQ(tran.GetItemByGuid(kObsoleteItemGuid), nullptr);
  const CAttr* length = note->Find(db.aid(Wk::CONTENT_LENGTH), 1);
  ASSERT_TRUE(length);
  EXPECT_EQ(length->GetUInt(), 5u);
  const CAttr* digest = note->Find(db.aid(Wk::CONTENT_MD5), 4);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->bytes().size(), 16u);
  EXPECT_EQ(digest->bytes()[0], 0xAB);
  EXPECT_EQ(digest->bytes()[2], 0x00);
  const CAttr* version = tran.GetItem(db.aid(Wk::BASE_ITEM))->Find(db.aid(Wk::VERSION), 1);
  ASSERT_TRUE(version);
  // After the migration the stored version is raised to 2.
  EXPECT_EQ(version->GetUInt(), 2u);
}

// Two notes of an old store share a resource: after the relinking each note
// lists it with 0x50 and the resource names both in (RESOURCE, 0xA0) only.
TEST(StoreOpen, MigrationRelinksASharedResourceAtBothEnds) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  CSRBase& db = store.db();
  const uint32_t aid = db.aid(Wk::RESOURCE);
  std::vector<uint32_t> notes;
  uint32_t resource_uid = 0;
  {
    CTran tran(db);
    CItem* resource = CreateResource(tran, Guid{}, u"r");
    ASSERT_TRUE(resource);
    resource_uid = resource->uid();
    for (const char16_t* title : {u"a", u"b"}) {
      CItem* note = CreateNote(tran, Guid{}, title, 0);
      ASSERT_TRUE(note);
      // Both notes link the same resource the old way, so the migration has to merge two notes
      // into the resource's single member-side list.
      ASSERT_TRUE(tran.Link(*note, aid, 0x90, std::span(&resource_uid, 1)));
      notes.push_back(note->uid());
    }
    CItem* base = tran.GetItem(db.aid(Wk::BASE_ITEM));
    ASSERT_TRUE(tran.SetUInt(*base, db.aid(Wk::VERSION), 1));
    ASSERT_TRUE(tran.Commit(7));
  }
  ASSERT_TRUE(db.Close());
  ASSERT_TRUE(db.Open(Utf8ToUtf16(store.path()))) << LastErrorName();
  CTran tran(db);
  for (uint32_t uid : notes) {
    const CItem* note = tran.GetItem(uid);
    ASSERT_TRUE(note);
    ASSERT_NE(note->Find(aid, kListSide), nullptr);
    EXPECT_EQ(note->Find(aid, kListSide)->Links(), std::vector<uint32_t>{resource_uid});
  }
  const CItem* resource = tran.GetItem(resource_uid);
  ASSERT_TRUE(resource);
  ASSERT_NE(resource->Find(aid, kMemberSide), nullptr);
  // The member side lists both notes in the order they were created.
  EXPECT_EQ(resource->Find(aid, kMemberSide)->Links(), notes);
  EXPECT_EQ(resource->Find(aid, kNotebookNoteSide), nullptr);
}

TEST(StoreOpen, CloseWaitsForOtherThreadsConnections) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  std::atomic<int> phase{0};
  std::thread worker([&] {
    std::string error;
    // ExecSQL makes the worker thread take a connection of its own, which it keeps until
    // CloseThreadConnection.
    store.db().ExecSQL("SELECT 1", error);
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    store.db().CloseThreadConnection();
    phase = 3;
  });
  while (phase != 1) std::this_thread::yield();
  // Close must fail while another thread still holds a connection, and the object stays open.
  EXPECT_FALSE(store.db().Close());
  EXPECT_TRUE(store.db().IsOpen());
  // This lets the worker release its connection. After phase 3 the Close below succeeds.
  phase = 2;
  while (phase != 3) std::this_thread::yield();
  worker.join();
  EXPECT_TRUE(store.db().Close());
  EXPECT_FALSE(store.db().IsOpen());
}

TEST(StoreOpen, SecondDatabaseObjectOnAnotherThread) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  bool other_ok = false;
  uint32_t seen = 0;
  uint32_t created = 0;
  {
    CTran tran(store.db());
    CItem* note = CreateNote(tran, Guid{}, u"from the first", 0);
    ASSERT_TRUE(note);
    created = note->uid();
    ASSERT_TRUE(tran.Commit());
  }
  std::thread other([&] {
    CSRBase second;
    // This second object opens the same file from another thread while the first is still open,
    // and sees the note committed before the thread started.
    if (!second.Open(Utf8ToUtf16(store.path()))) return;
    {
      CTran tran(second);
      seen = ListMembers(tran, Wk::ACTIVE_NOTES).size() == 1
                 ? ListMembers(tran, Wk::ACTIVE_NOTES)[0]
                 : 0;
      CItem* note = CreateNote(tran, Guid{}, u"from the second", 0);
      other_ok = note && tran.Commit();
    }
    other_ok = second.Close() && other_ok;
  });
  other.join();
  EXPECT_TRUE(other_ok);
  EXPECT_EQ(seen, created);
  CTran tran(store.db());
  // Through the first object, both notes are listed: its own and the one committed by the second
  // object.
  EXPECT_EQ(ListMembers(tran, Wk::ACTIVE_NOTES).size(), 2u);
}

// A thread that takes a connection when told and keeps it until told again.
class ConnectionHolder {
 public:
  // thread_ is declared last, and members are initialized in declaration order. Run therefore
  // starts only after mutex_, changed_ and command_ exist.
  explicit ConnectionHolder(CSRBase& db) : db_(db), thread_([this] { Run(); }) {}
  ~ConnectionHolder() {
    // Quit also drops the thread's connection, so destroying the holder never leaves one open.
    Post(kQuit);
    thread_.join();
  }
  // Runs "SELECT 1" on the thread's connection; whether it worked.
  bool Use() {
    Post(kUse);
    return used_ok_;
  }
  void Release() { Post(kRelease); }
  ErrorCode last_error() const { return error_; }

 private:
  enum Command { kNone, kUse, kRelease, kQuit };
  // Post blocks until Run resets command_ to kNone. Each call therefore finishes its work on the
  // holder's thread before returning, and reading used_ok_ afterwards is ordered by the same
  // mutex.
  void Post(Command command) {
    std::unique_lock lock(mutex_);
    command_ = command;
    changed_.notify_all();
    changed_.wait(lock, [&] { return command_ == kNone; });
  }
  void Run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return command_ != kNone; });
      const Command command = command_;
      if (command == kUse) {
        std::string error;
        // The error is reset on each use, so last_error reports only this call.
        SetLastError(ErrorCode::NONE);
        used_ok_ = db_.ExecSQL("SELECT 1", error);
        error_ = LastError();
      } else if (command == kRelease || command == kQuit) {
        // Release and Quit both drop the thread's connection. Use keeps it, or takes one if it has
        // none.
        db_.CloseThreadConnection();
      }
      command_ = kNone;
      changed_.notify_all();
      if (command == kQuit) return;
    }
  }

  CSRBase& db_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Command command_ = kNone;
  bool used_ok_ = false;
  ErrorCode error_ = ErrorCode::NONE;
  std::thread thread_;
};

// A refused open, and an open that cannot close the store open before, leave
// the object closed even while another thread holds a connection; that
// thread's next call fails and touches nothing.
TEST(StoreOpen, FailedOpenNeverLeavesTheObjectOpen) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  ConnectionHolder other(store.db());
  const std::u16string path = Utf8ToUtf16(store.path());

  // Another thread works on the store while the callbacks are asked.
  struct Refuser final : CSRBase::ICallback {
    explicit Refuser(ConnectionHolder& other) : other(other) {}
    void CanUpgrade(CTran*, bool*) override {}
    // Runs the other thread's query while the Open is still in progress, then denies the open.
    void CanOpen(CSRBase*, bool* deny) override {
      if (!refuse) return;
      used = other.Use();
      *deny = true;
    }
    void OnOpened(CSRBase*) override {}
    void OnClosing(CSRBase*) override {}
    void OnQuotaExceeded(CTran*, bool*) override {}
    void OnCommitted(CTran*, uint32_t) override {}
    ConnectionHolder& other;
    bool refuse = true, used = false;
  } refuser(other);
  ASSERT_TRUE(store.db().Close());
  store.db().AddCallback(&refuser);
  EXPECT_FALSE(store.db().Open(path));
  EXPECT_TRUE(refuser.used);
  EXPECT_EQ(LastError(), ErrorCode::BASE_ACCESS_DENIED);
  EXPECT_FALSE(store.db().IsOpen());
  // After the refused open, the holder's next query fails with BASE_NOT_OPEN instead of reaching
  // the file.
  EXPECT_FALSE(other.Use());
  EXPECT_EQ(other.last_error(), ErrorCode::BASE_NOT_OPEN);
  other.Release();

  // The store open before cannot be closed: the new open fails and closes it.
  refuser.refuse = false;
  ASSERT_TRUE(store.db().Open(path));
  // The holder now keeps a connection on the open store, so the next Open cannot close that store
  // first. It fails with FILE_SHARING_VIOLATION and still leaves the object closed.
  ASSERT_TRUE(other.Use());
  EXPECT_FALSE(store.db().Open(path));
  EXPECT_EQ(LastError(), ErrorCode::FILE_SHARING_VIOLATION);
  EXPECT_FALSE(store.db().IsOpen());
  EXPECT_FALSE(other.Use());
  other.Release();
  // Once the holder has released its connection, opening works again.
  EXPECT_TRUE(store.db().Open(path));
}

// Nothing reaches the file of a closed or never-opened store.
TEST(StoreOpen, ClosedStoreRefusesEveryCall) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  // The unit of work and its pending note are created while the store is open. After the Close,
  // neither may reach the file.
  CTran tran(store.db());
  ASSERT_TRUE(CreateNote(tran, Guid{}, u"pending", 0));
  ASSERT_TRUE(store.db().Close());
  const std::string before = FileBytes(store.path());

  std::string error;
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(store.db().ExecSQL("CREATE TABLE t (x)", error));
  EXPECT_EQ(LastError(), ErrorCode::BASE_NOT_OPEN);
  EXPECT_NE(error.find("not open"), std::string::npos) << error;
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(tran.Commit());
  EXPECT_EQ(LastError(), ErrorCode::BASE_NOT_OPEN);
  std::u16string text;
  EXPECT_FALSE(store.db().LoadBaseProperties(text));
  EXPECT_FALSE(store.db().SaveBaseProperties(nullptr, u"<DATABASE/>"));
  // Connection() reports a closed store by throwing CDBException rather than returning a
  // connection.
  EXPECT_THROW(store.db().Connection(), CDBException);
  EXPECT_EQ(store.db().pool().ConnectionCount(), 0u);
  EXPECT_TRUE(FileBytes(store.path()) == before);

  CSRBase never_opened;
  SetLastError(ErrorCode::NONE);
  // An object that was never opened refuses in the same way and creates no connection.
  EXPECT_FALSE(never_opened.ExecSQL("CREATE TABLE t (x)", error));
  EXPECT_EQ(LastError(), ErrorCode::BASE_NOT_OPEN);
  EXPECT_EQ(never_opened.pool().ConnectionCount(), 0u);
}

// Changed declarations of the item tables still make the open recreate them,
// but the rows go to a copy of the store beside it first.
TEST(StoreOpen, RecreatedTablesAreCopiedAsideFirst) {
  struct Case {
    const char* name;
    const char* sql;  // run on the closed store
  } cases[] = {
      {"attrs type one bit off",
       "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, 'data BLOB', "
       "'data CLOB') WHERE name = 'attrs'"},
      {"items dropped", "DROP TABLE items"},
      {"items without csn",
       "CREATE TABLE old AS SELECT uid, guid, type FROM items; DROP TABLE items; "
       "CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type INTEGER DEFAULT 0);"
       "INSERT INTO items SELECT * FROM old; DROP TABLE old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenStore store;
    ASSERT_TRUE(store.opened());
    {
      CTran tran(store.db());
      ASSERT_TRUE(CreateNote(tran, Guid{}, u"precious", 0));
      ASSERT_TRUE(tran.Commit());
    }
    ASSERT_TRUE(store.db().Close());
    EXPECT_TRUE(store.db().preserved_copy().empty());
    ExecFile(store.path(), c.sql);
    const std::vector<std::string> kept = DumpStore(store.path());
    namespace fs = std::filesystem;
    // The file is narrowed to owner read and write, so the copy's permissions can be checked
    // against that exact mode.
    fs::permissions(store.path(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path()))) << LastErrorName();
    const std::string copy = Utf16ToUtf8(store.db().preserved_copy());
    ASSERT_FALSE(copy.empty());
    // The copy is as private as the store.
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::filesystem::path(copy).parent_path(),
              std::filesystem::path(store.path()).parent_path());
    // rfind with a start of 0 tests a prefix: the copy's path must begin with the store's path
    // followed by ".backup-".
    EXPECT_EQ(copy.rfind(store.path() + ".backup-", 0), 0u) << copy;
    EXPECT_EQ(DumpStore(copy), kept);
    // The store itself must differ from the dump kept before the open, which shows its tables were
    // recreated.
    EXPECT_NE(DumpStore(store.path()), kept) << "recreated";
    // A store that needs no repair makes no copy.
    ASSERT_TRUE(store.db().Close());
    ASSERT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
    EXPECT_TRUE(store.db().preserved_copy().empty());
  }
}

// The process's sync log file follows the database object that opened it
// last: an open refused before it closed anything, and another object's
// close or destruction, leave it open.
TEST(StoreOpen, TheSyncLogFileFollowsItsOwnDatabase) {
  OpenStore first, second;
  ASSERT_TRUE(first.db().Close());
  ASSERT_TRUE(second.db().Close());
  // The same log object is checked throughout. Whether it is open shows which database currently
  // owns it.
  const CLogFile& log = Global::Get()->SyncLog().File();
  ASSERT_TRUE(OpenWithSyncLog(first.db(), Utf8ToUtf16(first.path())));
  ASSERT_TRUE(log.IsOpen());

  // Failing step 1 gives CANT_OBTAIN_LOCK before anything is closed. The first store and its log
  // therefore stay open.
  first.db().SetOpenFaultForTesting([](int step) { return step != 1; });
  EXPECT_FALSE(OpenWithSyncLog(first.db(), Utf8ToUtf16(first.path())));
  EXPECT_EQ(LastError(), ErrorCode::CANT_OBTAIN_LOCK);
  EXPECT_TRUE(first.db().IsOpen());
  EXPECT_TRUE(log.IsOpen());
  first.db().SetOpenFaultForTesting(nullptr);

  // The second store takes the log over, so closing the first one afterwards leaves the log open.
  ASSERT_TRUE(OpenWithSyncLog(second.db(), Utf8ToUtf16(second.path())));
  EXPECT_TRUE(CloseWithSyncLog(first.db()));
  EXPECT_TRUE(log.IsOpen());
  // A plain Open, not OpenWithSyncLog, followed by destroying the object must not close the log
  // owned by the second store.
  auto third = std::make_unique<CSRBase>();
  ASSERT_TRUE(third->Open(Utf8ToUtf16(first.path())));
  third.reset();
  EXPECT_TRUE(log.IsOpen());
  EXPECT_TRUE(CloseWithSyncLog(second.db()));
  // Only closing the object that opened the log last actually closes it.
  EXPECT_FALSE(log.IsOpen());
}

// Refuses to read attrs on every new connection, as a damaged file would.
std::atomic<bool> g_deny_attrs{false};
int DenyAttrs(void*, int action, const char* a, const char* b, const char*, const char*) {
  const bool attrs = (a && std::string(a) == "attrs") || (b && std::string(b) == "attrs");
  return g_deny_attrs && attrs && (action == SQLITE_READ || action == SQLITE_PRAGMA) ? SQLITE_DENY
                                                                                     : SQLITE_OK;
}
int InstallDenyAttrs(sqlite3* db, char**, const sqlite3_api_routines*) {
  // The extension entry point installs the authorizer on each connection opened while the
  // extension is registered.
  return sqlite3_set_authorizer(db, DenyAttrs, nullptr);
}

TEST(StoreOpen, TablesThatCannotBeReadFailTheOpenUntouched) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  ASSERT_TRUE(store.db().Close());
  const std::string before = FileBytes(store.path());
  // sqlite3_auto_extension takes a pointer to a function of type void(void), so the entry point is
  // cast to that type.
  const auto install = reinterpret_cast<void (*)()>(&InstallDenyAttrs);
  sqlite3_auto_extension(install);
  g_deny_attrs = true;
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(store.db().Open(Utf8ToUtf16(store.path())));
  // The flag is cleared and the extension cancelled before the checks, so later opens and tests
  // are not denied.
  g_deny_attrs = false;
  sqlite3_cancel_auto_extension(install);
  EXPECT_EQ(LastError(), ErrorCode::CANT_OPEN_DATABASE);
  EXPECT_FALSE(store.db().IsOpen());
  // An unreadable table fails the open without a preserved copy being made.
  EXPECT_TRUE(store.db().preserved_copy().empty());
  EXPECT_TRUE(FileBytes(store.path()) == before);
  EXPECT_TRUE(store.db().Open(Utf8ToUtf16(store.path())));
}

TEST(StoreSettings, LoadsDefaultsAndLegacyAttributes) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  struct Case {
    const char* name;
    std::u16string stored;  // empty: none stored
    std::u16string expected;
  } cases[] = {
      {"none", u"",
       u"<DATABASE>\n\t<SYNC enabled=\"1\" ontime=\"1\" ontime_interval=\"60\"/>\n</DATABASE>"},
      {"not XML", u"<DATABASE",
       u"<DATABASE>\n\t<SYNC enabled=\"1\" ontime=\"1\" ontime_interval=\"60\"/>\n</DATABASE>"},
      {"other root", u"<OTHER/>",
       u"<DATABASE>\n\t<SYNC enabled=\"1\" ontime=\"1\" ontime_interval=\"60\"/>\n</DATABASE>"},
      {"legacy", u"<DATABASE sync_ontime=\"0\" keep=\"x\"/>",
       u"<DATABASE keep=\"x\">\n\t<SYNC ontime=\"0\"/>\n</DATABASE>"},
      {"has SYNC", u"<DATABASE sync_ontime=\"0\"><SYNC enabled=\"0\"/></DATABASE>",
       u"<DATABASE sync_ontime=\"0\">\n\t<SYNC enabled=\"0\"/>\n</DATABASE>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTran tran(store.db());
    CItem* base = tran.GetItem(store.db().aid(Wk::BASE_ITEM));
    if (c.stored.empty()) {
      // Only in the "none" case is the stored properties attribute removed, so that the defaults
      // must be produced from nothing.
      RemoveIfPresent(tran, *base, store.db().aid(Wk::PROPERTIES), 2);
    } else {
      tran.SetText(*base, store.db().aid(Wk::PROPERTIES), 0, c.stored);
    }
    ASSERT_TRUE(tran.Commit(7));
    std::u16string text;
    ASSERT_TRUE(store.db().LoadBaseProperties(text));
    // The writer ends lines with CR LF.
    std::u16string expected;
    for (char16_t ch : c.expected)
      expected += ch == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, ch);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    EXPECT_EQ(Utf16ToUtf8(text), Utf16ToUtf8(expected));
  }
}

TEST(StoreSettings, SaveNeedsDatabaseRootAndStoresWithoutCsn) {
  OpenStore store;
  ASSERT_TRUE(store.opened());
  // Saving requires parseable XML whose root is DATABASE.
  EXPECT_FALSE(store.db().SaveBaseProperties(nullptr, u"<OTHER/>"));
  EXPECT_FALSE(store.db().SaveBaseProperties(nullptr, u"not xml"));
  ASSERT_TRUE(store.db().SaveBaseProperties(
      nullptr, u"<DATABASE><SYNC enabled=\"0\" ontime=\"1\" ontime_interval=\"5\"/></DATABASE>"));
  std::u16string text;
  ASSERT_TRUE(store.db().LoadBaseProperties(text));
  EXPECT_NE(text.find(u"ontime_interval=\"5\""), std::u16string::npos);
  // csn 0 shows that the save was stored without being counted as a change.
  EXPECT_EQ(QueryFile(store.path(),
                      "SELECT csn FROM attrs WHERE aid=" + Num(store.db().aid(Wk::PROPERTIES))),
            std::vector<std::string>{"0"});
  // In the caller's unit of work nothing is stored before its commit.
  CTran tran(store.db());
  // The save is staged in the caller's unit of work. It is not visible to LoadBaseProperties until
  // that unit commits.
  ASSERT_TRUE(store.db().SaveBaseProperties(&tran, u"<DATABASE a=\"1\"/>"));
  ASSERT_TRUE(store.db().LoadBaseProperties(text));
  EXPECT_EQ(text.find(u"a=\"1\""), std::u16string::npos);
  ASSERT_TRUE(tran.Commit());
  ASSERT_TRUE(store.db().LoadBaseProperties(text));
  EXPECT_NE(text.find(u"a=\"1\""), std::u16string::npos);
}

}  // namespace
}  // namespace scrivora::test
