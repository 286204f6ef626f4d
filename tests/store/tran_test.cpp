// Units of work: item states, uid blocks, links with both ends, the commit's
// steps and hooks, and what one commit tells the other units of work.
#include "store/tran.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/srbase.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

constexpr uint32_t kNote = 1;
constexpr uint32_t kNotebook = 5;
constexpr uint32_t kTitleAid = 0;
constexpr uint32_t kCountAid = 20;
constexpr uint32_t kNotebookAid = 30;  // note -> notebook, one notebook per note
constexpr uint32_t kNoteSide = kAflBackLink | kAflRevMulti;  // 0xA0 on the note
constexpr uint32_t kTagAid = 31;                             // note <-> tags, many to many
constexpr uint32_t kTagLink = kAflForwardLink | kAflMulti | kAflRevMulti;
constexpr Guid kGuid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Records the hook points it is called at and can refuse or throw at them.
class RecordingStage : public ICommitStage {
 public:
  explicit RecordingStage(std::vector<std::string>& log, std::string name = "stage")
      : log_(log), name_(std::move(name)) {}
  bool BeforeCommit(CTran&, uint32_t flags) override {
    log_.push_back(name_ + ".before " + std::to_string(flags));
    if (throw_before) throw std::runtime_error("stage failed");
    if (refuse_code != ErrorCode::NONE) return Fail(refuse_code);
    return !refuse_before;
  }
  bool InCommit(CTran&, uint32_t) override {
    log_.push_back(name_ + ".in");
    return true;
  }
  bool AfterCommit(CTran&, uint32_t) override {
    log_.push_back(name_ + ".after");
    return after_result;
  }
  void Clear() {
    refuse_before = throw_before = false;
    after_result = true;
    refuse_code = ErrorCode::NONE;
  }
  bool refuse_before = false;
  bool throw_before = false;
  bool after_result = true;
  ErrorCode refuse_code = ErrorCode::NONE;

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

class TranTest : public testing::Test {
 protected:
  CSRBase& db() { return store_.db(); }

  int64_t Query(const std::string& sql) {
    CStatement st = store_.connection().Statement(SqlText::Of(sql));
    return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
  }

  // A committed note with a title; returns its uid.
  uint32_t StoredNote(const std::string& title, const Guid& guid = {}) {
    CTran tran(db());
    CItem* note = tran.CreateItem(guid, kNote);
    tran.SetText(*note, kTitleAid, 0, std::string_view(title));
    const uint32_t uid = note->uid();
    EXPECT_TRUE(tran.Commit());
    return uid;
  }
  uint32_t StoredItem(uint32_t type) {
    CTran tran(db());
    const uint32_t uid = tran.CreateItem({}, type)->uid();
    EXPECT_TRUE(tran.Commit());
    return uid;
  }

  // Runs `body` on a thread of its own (its own connection), as a second
  // user of the database would.
  void OnOtherThread(const std::function<void()>& body) {
    std::thread([&] {
      body();
      db().CloseThreadConnection();
    }).join();
  }

  test::TempStore store_;
};

TEST_F(TranTest, CommitWritesEverythingUnderOneCsnAndEmptiesTheUnitOfWork) {
  CTran tran(db());
  CItem* a = tran.CreateItem(kGuid, kNote);
  CItem* b = tran.CreateItem({}, kNote);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->state(), ItemState::Created);
  tran.SetText(*a, kTitleAid, 0, std::string_view("First"));
  tran.SetUInt(*b, kCountAid, 7);
  EXPECT_EQ(a->state(), ItemState::Created);  // a created item stays created
  EXPECT_TRUE(db().IsRegistered(&tran));

  ASSERT_TRUE(tran.Commit());
  EXPECT_EQ(tran.saved_count(), 2u);
  EXPECT_EQ(Query("SELECT csn FROM src_csn"), 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items WHERE csn = 1"), 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM attrs WHERE csn = 1"), 2);
  EXPECT_EQ(db().commit_count(), 1u);
  EXPECT_TRUE(tran.live_items().empty());
  EXPECT_FALSE(db().IsRegistered(&tran));

  // Without a csn everything is saved with csn 0 and src_csn does not move.
  CTran plain(db());
  plain.SetUInt(*plain.CreateItem({}, kNote), kCountAid, 1);
  ASSERT_TRUE(plain.Commit(kCommitNoCsn));
  EXPECT_EQ(Query("SELECT csn FROM src_csn"), 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM attrs WHERE csn = 0"), 1);
}

TEST_F(TranTest, ItemStatesAndLookups) {
  const uint32_t uid = StoredNote("Stored", kGuid);
  CTran tran(db());
  CItem* note = tran.GetItem(uid);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->state(), ItemState::Loaded);
  EXPECT_EQ(tran.GetItemByGuid(kGuid), note);
  EXPECT_EQ(tran.GetItem(uid), note);
  tran.SetUInt(*note, kCountAid, 3);
  EXPECT_EQ(note->state(), ItemState::Modified);

  struct Case {
    const char* name;
    std::function<bool()> op;
    ErrorCode code;
  } cases[] = {
      {"missing uid", [&] { return tran.GetItem(999) != nullptr; }, ErrorCode::ITEM_NOT_FOUND},
      {"missing guid",
       [&] {
         return tran.GetItemByGuid(Guid{1, 2, 3, {}}) != nullptr;
       },
       ErrorCode::ITEM_NOT_FOUND},
      {"guid held", [&] { return tran.CreateItem(kGuid, kNote) != nullptr; },
       ErrorCode::ITEM_ALREADY_EXISTS},
      {"kill, then get", [&] { return tran.KillItem(uid) && tran.GetItem(uid); },
       ErrorCode::ITEM_DELETED},
      {"killed, by guid", [&] { return tran.GetItemByGuid(kGuid) != nullptr; },
       ErrorCode::ITEM_DELETED},
      {"kill again succeeds", [&] { return !tran.KillItem(uid); }, ErrorCode::NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(c.op());
    EXPECT_EQ(LastError(), c.code);
  }
  // The killed item's guid is free for a new item in the same unit of work.
  EXPECT_NE(tran.CreateItem(kGuid, kNote), nullptr);

  // A guid stored in the database is taken for another unit of work.
  CTran other(db());
  EXPECT_EQ(other.CreateItem(kGuid, kNote), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ITEM_ALREADY_EXISTS);
}

TEST_F(TranTest, UidBlocksAreReservedAndTheUnusedTailGivenBack) {
  CTran tran(db());
  std::vector<uint32_t> uids;
  for (int i = 0; i < 150; ++i) uids.push_back(tran.CreateItem({}, kNote)->uid());
  EXPECT_EQ(uids.front(), 1u);
  EXPECT_EQ(uids.back(), 150u);
  EXPECT_EQ(tran.uid_next(), 151u);
  EXPECT_EQ(tran.uid_last(), 200u);
  EXPECT_EQ(Query("SELECT uid FROM src_uid"), 200);
  ASSERT_TRUE(tran.Commit());
  EXPECT_EQ(Query("SELECT uid FROM src_uid"), 151);

  // A reservation in between keeps the block: nothing is given back.
  CTran a(db()), b(db());
  a.set_uid_block_size(10);
  a.CreateItem({}, kNote);
  b.CreateItem({}, kNote);
  ASSERT_TRUE(a.Commit());
  EXPECT_EQ(Query("SELECT uid FROM src_uid"), 261);
}

TEST_F(TranTest, EmptyCommitWritesNothingButRunsTheAfterHook) {
  std::vector<std::string> log;
  db().AddCommitStage(std::make_unique<RecordingStage>(log));
  CTran tran(db());
  ASSERT_TRUE(tran.Commit());
  EXPECT_EQ(log, (std::vector<std::string>{"stage.before 0", "stage.after"}));
  EXPECT_EQ(Query("SELECT csn FROM src_csn"), 0);  // the csn went back with the rollback
  EXPECT_EQ(db().commit_count(), 0u);
  EXPECT_TRUE(tran.hooks_result());

  // Created and killed again: nothing to write either.
  CTran gone(db());
  const uint32_t uid = gone.CreateItem({}, kNote)->uid();
  ASSERT_TRUE(gone.KillItem(uid));
  EXPECT_TRUE(gone.live_items().empty() && gone.removed_items().empty());
  ASSERT_TRUE(gone.Commit());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(db().commit_count(), 0u);
}

TEST_F(TranTest, HooksRunInOrderAndCanRefuse) {
  std::vector<std::string> log;
  auto first = std::make_unique<RecordingStage>(log, "first");
  auto second = std::make_unique<RecordingStage>(log, "second");
  RecordingStage& a = *first;
  RecordingStage& b = *second;
  db().AddCommitStage(std::move(first));
  db().AddCommitStage(std::move(second));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t flags;
    bool ok;
    ErrorCode code;
    std::vector<std::string> log;
  } cases[] = {
      {"all run",
       [] {},
       0,
       true,
       ErrorCode::NONE,
       {"first.before 0", "second.before 0", "first.in", "second.in", "first.after",
        "second.after"}},
      {"flags reach the stages",
       [] {},
       kCommitNoQuotaCheck | kCommitNoLimitCheck,
       true,
       ErrorCode::NONE,
       {"first.before 12", "second.before 12", "first.in", "second.in", "first.after",
        "second.after"}},
      {"no hooks", [] {}, kCommitNoHooks, true, ErrorCode::NONE, {}},
      {"refused without a code",
       [&] { a.refuse_before = true; },
       0,
       false,
       ErrorCode::TRAN_COMMIT_CANCELLED,
       {"first.before 0"}},
      {"refused with a code",
       [&] { b.refuse_code = ErrorCode::QUOTA_EXCEEDED; },
       0,
       false,
       ErrorCode::QUOTA_EXCEEDED,
       {"first.before 0", "second.before 0"}},
      {"a stage throws",
       [&] { a.throw_before = true; },
       0,
       false,
       ErrorCode::TRAN_COMMIT_CANCELLED,
       {"first.before 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.Clear();
    b.Clear();
    c.arrange();
    log.clear();
    const uint32_t before = db().commit_count();
    CTran tran(db());
    tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tran.Commit(c.flags), c.ok);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(db().commit_count(), before + (c.ok ? 1 : 0));
    if (!c.ok) {
      EXPECT_EQ(LastError(), c.code);
    }
    EXPECT_EQ(stderr_text.find("stage failed") != std::string::npos, a.throw_before);
    EXPECT_TRUE(tran.live_items().empty());
    EXPECT_FALSE(db().IsRegistered(&tran));
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items"), 3);  // the three that committed

  // A stage's after-commit failure becomes the hooks result, not a failure.
  a.Clear();
  b.Clear();
  b.after_result = false;
  CTran tran(db());
  EXPECT_TRUE(tran.Commit());
  EXPECT_FALSE(tran.hooks_result());
}

TEST_F(TranTest, LinksKeepBothEndsConsistent) {
  const uint32_t notebook1 = StoredItem(kNotebook);
  const uint32_t notebook2 = StoredItem(kNotebook);
  const uint32_t tag1 = StoredItem(2), tag2 = StoredItem(2);
  const uint32_t stored_note = StoredNote("n");
  CTran tran(db());
  CItem* note = tran.CreateItem({}, kNote);
  const uint32_t one[] = {notebook1};
  ASSERT_TRUE(tran.Link(*note, kNotebookAid, kNoteSide, one));
  CItem* nb = tran.GetItem(notebook1);
  EXPECT_TRUE(note->HasLink(kNotebookAid, notebook1));
  EXPECT_EQ(nb->FindLink(kNotebookAid, ReverseLinkFlags(kNoteSide))->Links(),
            std::vector<uint32_t>{note->uid()});
  EXPECT_EQ(nb->state(), ItemState::Modified);
  EXPECT_TRUE(tran.Link(*note, kNotebookAid, kNoteSide, one));  // already listed: skipped

  // A second notebook without MULTI fails and changes nothing.
  const size_t size_before = tran.Size();
  const uint32_t two[] = {notebook2};
  EXPECT_FALSE(tran.Link(*note, kNotebookAid, kNoteSide, two));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_LINK_REL_TYPE);
  EXPECT_EQ(tran.Size(), size_before);
  EXPECT_EQ(tran.live_items().Find(notebook2), nullptr);  // loaded for the check, dropped again

  // Failures of the link operations, each leaving the unit of work as it was.
  const uint32_t missing[] = {4242};
  const uint32_t tags[] = {tag1, tag2};
  struct Case {
    const char* name;
    std::function<bool()> op;
    ErrorCode code;
  } cases[] = {
      {"not a LINK type", [&] { return tran.Link(*note, kTagAid, kTagLink | 1, tags); },
       ErrorCode::INVALID_PARAM},
      {"no link end", [&] { return tran.Link(*note, kTagAid, kAflMulti, tags); },
       ErrorCode::INVALID_PARAM},
      {"missing target", [&] { return tran.Link(*note, kTagAid, kTagLink, missing); },
       ErrorCode::LINK_ITEM_NOT_FOUND},
      {"no such link attribute", [&] { return tran.Unlink(*note, kTagAid, tag1); },
       ErrorCode::LINK_ATTR_NOT_FOUND},
      {"not linked", [&] { return tran.Unlink(*note, kNotebookAid, notebook2); },
       ErrorCode::LINK_NOT_FOUND},
      {"set links without MULTI",
       [&] { return tran.SetLinks(*note, kNotebookAid, kNoteSide, tags); },
       ErrorCode::INVALID_LINK_REL_TYPE},
      {"remove a missing attribute", [&] { return tran.RemoveAttr(*note, 99, 1); },
       ErrorCode::ATTR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.op());
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(tran.Size(), size_before);
  }

  // Many to many; set links swaps one target; unlink and attribute removal
  // clear both ends and drop empty attributes.
  ASSERT_TRUE(tran.Link(*note, kTagAid, kTagLink, tags));
  const uint32_t swap[] = {tag2, stored_note};
  ASSERT_TRUE(tran.SetLinks(*note, kTagAid, kTagLink, swap));
  EXPECT_EQ(note->Find(kTagAid, kTagLink)->Links(), (std::vector<uint32_t>{tag2, stored_note}));
  EXPECT_EQ(tran.GetItem(tag1)->FindFirst(kTagAid), nullptr);
  EXPECT_TRUE(tran.GetItem(stored_note)->FindLink(kTagAid, ReverseLinkFlags(kTagLink)));
  ASSERT_TRUE(tran.Unlink(*note, kNotebookAid, notebook1));
  EXPECT_EQ(note->FindFirst(kNotebookAid), nullptr);
  EXPECT_EQ(nb->FindFirst(kNotebookAid), nullptr);
  ASSERT_TRUE(tran.RemoveAttr(*note, kTagAid, kTagLink));
  EXPECT_EQ(tran.GetItem(tag2)->FindFirst(kTagAid), nullptr);

  // Killing an item takes it out of its targets' links too; the commit stores
  // both ends.
  ASSERT_TRUE(tran.Link(*note, kTagAid, kTagLink, tags));
  ASSERT_TRUE(tran.Commit());
  CTran killer(db());
  const int64_t uid = Query("SELECT MAX(uid) FROM items WHERE type = 1");
  ASSERT_TRUE(killer.KillItem(static_cast<uint32_t>(uid)));
  EXPECT_EQ(killer.GetItem(tag1)->FindFirst(kTagAid), nullptr);
  ASSERT_TRUE(killer.Commit());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM attrs WHERE aid = 31"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items WHERE uid = " + std::to_string(uid)), 0);
}

// What another unit of work's commit does to this one, for every place this
// one may hold the item: driven with the copies a commit hands over.
TEST_F(TranTest, AbsorbingAnotherCommitFollowsTheTable) {
  const uint32_t uid = StoredNote("Shared");
  enum Kind { kModified, kDeleted, kCreated };
  enum Where { kNowhere, kLive, kRemoved };
  struct Case {
    Kind kind;
    Where where;
    ItemState held;
    uint32_t code;
    ItemState after;  // where the uid is afterwards (Fresh: not held)
  } cases[] = {
      {kModified, kLive, ItemState::Loaded, 0, ItemState::ChangedElsewhere},
      {kModified, kLive, ItemState::ChangedElsewhere, 0, ItemState::ChangedElsewhere},
      {kModified, kLive, ItemState::DeletedElsewhere, 0, ItemState::DeletedElsewhere},
      {kModified, kLive, ItemState::Modified, 0x101, ItemState::Modified},
      {kModified, kLive, ItemState::Created, 0x102, ItemState::Created},
      {kModified, kRemoved, ItemState::ToDelete, 0x103, ItemState::ToDelete},
      {kModified, kRemoved, ItemState::DeletedElsewhere, 0x104, ItemState::DeletedElsewhere},
      {kModified, kNowhere, ItemState::Fresh, 0, ItemState::ChangedElsewhere},
      {kDeleted, kLive, ItemState::Loaded, 0, ItemState::DeletedElsewhere},
      {kDeleted, kLive, ItemState::Modified, 0x201, ItemState::Modified},
      {kDeleted, kLive, ItemState::Created, 0x202, ItemState::Created},
      {kDeleted, kRemoved, ItemState::ToDelete, 0, ItemState::Fresh},
      {kDeleted, kRemoved, ItemState::DeletedElsewhere, 0x203, ItemState::DeletedElsewhere},
      {kDeleted, kNowhere, ItemState::Fresh, 0, ItemState::DeletedElsewhere},
      {kCreated, kLive, ItemState::Loaded, 0x301, ItemState::Loaded},
      {kCreated, kRemoved, ItemState::ToDelete, 0x302, ItemState::ToDelete},
      {kCreated, kNowhere, ItemState::Fresh, 0, ItemState::CreatedCopy},
  };
  static const char* const kChange[] = {"updated", "deleted", "created"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << kChange[c.kind] << " where=" << c.where
                                    << " held=" << static_cast<int>(c.held));
    CTran tran(db());
    if (c.where == kLive) tran.GetItem(uid)->set_state(c.held);
    if (c.where == kRemoved) {
      ASSERT_TRUE(tran.KillItem(uid));
      tran.removed_items().Find(uid)->set_state(c.held);
    }
    CommitCopies copies;
    CItem stored(db());
    ASSERT_TRUE(item_store::LoadItem(stored, uid, true));
    auto& list = c.kind == kModified  ? copies.modified
                 : c.kind == kDeleted ? copies.deleted
                                      : copies.created;
    list.push_back(CloneItem(stored, ItemState::Fresh));
    tran.AbsorbCommit(copies);

    EXPECT_EQ(tran.conflict(), c.code != 0);
    if (c.code) {
      char expected[128];
      std::snprintf(expected, sizeof expected, "Can't sync (0x%04x) %s uid=%u, text: \"Shared\"",
                    c.code, kChange[c.kind], uid);
      EXPECT_EQ(Utf16ToUtf8(tran.error_text()), expected);
    }
    const CItem* live = tran.live_items().Find(uid);
    const CItem* removed = tran.removed_items().Find(uid);
    const CItem* now = live ? live : removed;
    if (c.after == ItemState::Fresh) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->state(), c.after);
      EXPECT_EQ(removed != nullptr, c.after == ItemState::CreatedCopy ||
                                        (c.where == kRemoved && c.after != ItemState::Fresh));
    }
  }
}

// Two units of work on two threads: the commit of one tells the other.
TEST_F(TranTest, ConcurrentCommitsProduceConflicts) {
  using Op = std::function<void(CTran&, uint32_t)>;
  const Op modify = [](CTran& t, uint32_t uid) { t.SetUInt(*t.GetItem(uid), kCountAid, 1); };
  const Op kill = [](CTran& t, uint32_t uid) { t.KillItem(uid); };
  struct Case {
    Op mine;    // what this unit of work did first
    Op theirs;  // what the other committed meanwhile
    uint32_t code;
    const char* change;
  } cases[] = {
      {modify, modify, 0x101, "updated"},
      {kill, modify, 0x103, "updated"},
      {modify, kill, 0x201, "deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const uint32_t uid = StoredNote("Five");
    CTran mine(db());
    c.mine(mine, uid);
    bool committed = false;
    OnOtherThread([&] {
      CTran theirs(db());
      c.theirs(theirs, uid);
      committed = theirs.Commit();
    });
    ASSERT_TRUE(committed);
    EXPECT_TRUE(mine.conflict());
    char expected[128];
    std::snprintf(expected, sizeof expected, "Can't sync (0x%04x) %s uid=%u, text: \"Five\"",
                  c.code, c.change, uid);
    EXPECT_FALSE(mine.Commit());
    EXPECT_EQ(LastError(), ErrorCode::TRAN_SYNC_ERROR);
    EXPECT_EQ(Utf16ToUtf8(mine.error_text()), expected);
  }
}

// Without pending work of its own a unit of work only learns: a loaded item
// turns stale or deleted, an unseen item arrives as a copy it cannot change.
TEST_F(TranTest, AnotherCommitMakesHeldItemsStale) {
  const uint32_t changed = StoredNote("changed"), deleted = StoredNote("deleted");
  const uint32_t unseen = StoredNote("unseen");
  CTran mine(db());
  CItem* stale = mine.GetItem(changed);
  CItem* gone = mine.GetItem(deleted);
  uint32_t created = 0;
  OnOtherThread([&] {
    CTran theirs(db());
    theirs.SetText(*theirs.GetItem(changed), kTitleAid, 0, std::string_view("new"));
    theirs.SetUInt(*theirs.GetItem(unseen), kCountAid, 9);
    theirs.KillItem(deleted);
    created = theirs.CreateItem({}, kNote)->uid();
    ASSERT_TRUE(theirs.Commit());
  });
  EXPECT_FALSE(mine.conflict());
  EXPECT_EQ(stale->state(), ItemState::ChangedElsewhere);
  EXPECT_EQ(gone->state(), ItemState::DeletedElsewhere);
  EXPECT_EQ(mine.GetItem(unseen)->state(), ItemState::ChangedElsewhere);
  EXPECT_EQ(mine.GetItem(created), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ITEM_DELETED);

  struct Case {
    const char* name;
    std::function<bool()> op;
    ErrorCode code;
  } cases[] = {
      {"set on stale", [&] { return mine.SetText(*stale, kTitleAid, 0, std::string_view("x")); },
       ErrorCode::ITEM_DATA_CHANGED},
      {"remove on stale", [&] { return mine.RemoveAttr(*stale, kTitleAid, 2); },
       ErrorCode::ITEM_DATA_CHANGED},
      {"kill stale", [&] { return mine.KillItem(changed); }, ErrorCode::ITEM_DATA_CHANGED},
      {"guid on stale", [&] { return mine.SetGuid(*stale, kGuid); }, ErrorCode::ITEM_DATA_CHANGED},
      {"set on deleted", [&] { return mine.SetUInt(*gone, kCountAid, 1) != nullptr; },
       ErrorCode::ITEM_DELETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.op());
    EXPECT_EQ(LastError(), c.code);
  }
  EXPECT_EQ(stale->state(), ItemState::ChangedElsewhere);
  ASSERT_TRUE(mine.Commit());  // nothing of its own to write
}

// Several threads, each with its own units of work, committing while the
// others hold the same note: no deadlock, every commit either lands or fails
// as a conflict, and what landed is all there.
TEST_F(TranTest, ThreadsCommitAgainstEachOther) {
  const uint32_t shared = StoredNote("shared");
  constexpr int kThreads = 4, kRounds = 15;
  std::atomic<int> landed{0}, conflicts{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        CTran tran(db());
        CItem* note = tran.GetItem(shared);
        tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, static_cast<uint32_t>(t));
        std::this_thread::yield();
        if (note) tran.SetUInt(*note, kCountAid, static_cast<uint32_t>(round));
        if (tran.Commit()) {
          ++landed;
        } else if (LastError() == ErrorCode::TRAN_SYNC_ERROR) {
          ++conflicts;
        } else {
          ++other;
        }
      }
      db().CloseThreadConnection();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(landed + conflicts, kThreads * kRounds);
  EXPECT_GT(landed.load(), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items"), 1 + landed.load());
  EXPECT_EQ(db().commit_count(), 1u + landed.load());
  EXPECT_EQ(db().RegisteredTranCount(), 0u);
}

TEST_F(TranTest, FailedSaveDiscardsTheWorkWithItsText) {
  CTran tran(db());
  CItem* note = tran.CreateItem({}, kNote);
  tran.SetUInt(*note, kCountAid, 1);
  tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, 1);  // saved before the failing one
  ASSERT_TRUE(store_.connection().ExecuteFormat(
      "CREATE TRIGGER refuse BEFORE INSERT ON attrs WHEN NEW.uid = %u "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
      note->uid()));
  const uint32_t uid = note->uid();
  ASSERT_FALSE(tran.Commit());
  EXPECT_EQ(LastError(), ErrorCode::CANT_INSERT_ATTRS_TABLE);
  EXPECT_EQ(Utf16ToUtf8(tran.error_text()),
            "Can't save uid=" + std::to_string(uid) + ", error: refused");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items"), 0);  // rolled back, the other one too
  EXPECT_EQ(Query("SELECT csn FROM src_csn"), 0);
  EXPECT_EQ(db().commit_count(), 0u);
  EXPECT_TRUE(tran.live_items().empty());
  EXPECT_FALSE(db().IsRegistered(&tran));
}

// Records the database callbacks' calls; each may set or clear the flag.
class RecordingCallback : public CSRBase::ICallback {
 public:
  RecordingCallback(std::vector<std::string>& log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~RecordingCallback() override = default;
  void CanUpgrade(CTran*, bool* deny) override { Ask("CanUpgrade", deny); }
  void CanOpen(CSRBase*, bool* deny) override { Ask("CanOpen", deny); }
  void OnOpened(CSRBase*) override { log_.push_back(name_ + " OnOpened"); }
  void OnClosing(CSRBase*) override { log_.push_back(name_ + " OnClosing"); }
  void OnQuotaExceeded(CTran*, bool* deny) override { Ask("OnQuotaExceeded", deny); }
  void OnCommitted(CTran* tran, uint32_t flags) override {
    log_.push_back(name_ + " OnCommitted " + std::to_string(flags) + " saved " +
                   std::to_string(tran->saved_count()));
  }
  int set_flag = -1;  // -1 leaves it, else the value to store
  ErrorCode code = ErrorCode::NONE;

 private:
  void Ask(const char* what, bool* flag) {
    log_.push_back(name_ + " " + what + (*flag ? " true" : " false"));
    if (code != ErrorCode::NONE) SetLastError(code);
    if (set_flag >= 0) *flag = set_flag != 0;
  }
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(TranTest, CallbacksSeeTheFlagInRegistrationOrder) {
  std::vector<std::string> log;
  auto first = std::make_unique<RecordingCallback>(log, "1");
  RecordingCallback second(log, "2");
  ASSERT_TRUE(db().AddCallback(first.get()));
  ASSERT_TRUE(db().AddCallback(&second));
  EXPECT_FALSE(db().AddCallback(&second));  // already registered

  struct Case {
    const char* name;
    int first_sets, second_sets;
    ErrorCode first_code;
    std::function<bool()> ask;
    bool result;
    ErrorCode code;
    std::vector<std::string> log;
  } cases[] = {
      {"open allowed",
       -1,
       -1,
       ErrorCode::NONE,
       [&] { return db().AskCanOpen(); },
       true,
       ErrorCode::NONE,
       {"1 CanOpen false", "2 CanOpen false"}},
      {"first denies, second sees it",
       1,
       -1,
       ErrorCode::NONE,
       [&] { return db().AskCanOpen(); },
       false,
       ErrorCode::BASE_ACCESS_DENIED,
       {"1 CanOpen false", "2 CanOpen true"}},
      {"second denies with its code",
       -1,
       1,
       ErrorCode::NONE,
       [&] { return db().AskCanUpgrade(nullptr); },
       false,
       ErrorCode::BASE_UPGRADE_DENIED,
       {"1 CanUpgrade false", "2 CanUpgrade false"}},
      {"a callback's code wins",
       1,
       -1,
       ErrorCode::FILE_ACCESS_DENIED,
       [&] { return db().AskCanUpgrade(nullptr); },
       false,
       ErrorCode::FILE_ACCESS_DENIED,
       {"1 CanUpgrade false", "2 CanUpgrade true"}},
      {"quota denied by default",
       -1,
       -1,
       ErrorCode::NONE,
       [&] { return db().AskQuotaExceeded(nullptr); },
       false,
       ErrorCode::QUOTA_EXCEEDED,
       {"1 OnQuotaExceeded true", "2 OnQuotaExceeded true"}},
      {"quota allowed by one",
       0,
       -1,
       ErrorCode::NONE,
       [&] { return db().AskQuotaExceeded(nullptr); },
       true,
       ErrorCode::NONE,
       {"1 OnQuotaExceeded true", "2 OnQuotaExceeded false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    first->set_flag = c.first_sets;
    first->code = c.first_code;
    second.set_flag = c.second_sets;
    SetLastError(ErrorCode::NONE);
    EXPECT_EQ(c.ask(), c.result);
    if (!c.result) {
      EXPECT_EQ(LastError(), c.code);
    }
    EXPECT_EQ(log, c.log);
  }

  // OnCommitted after every commit that ran the hooks, seeing the counts.
  log.clear();
  CTran tran(db());
  tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, 1);
  ASSERT_TRUE(tran.Commit());
  CTran quiet(db());
  ASSERT_TRUE(quiet.Commit(kCommitNoHooks));
  EXPECT_EQ(log, (std::vector<std::string>{"1 OnCommitted 0 saved 1", "2 OnCommitted 0 saved 1"}));

  // A callback that goes away leaves the list; one that outlives the
  // database does not reach back into it.
  first.reset();
  EXPECT_EQ(db().CallbackCount(), 1u);
  auto orphan = std::make_unique<RecordingCallback>(log, "3");
  {
    CSRBase other;
    other.AddCallback(orphan.get());
  }
  orphan.reset();
}

TEST_F(TranTest, SizeNotesResetAndFail) {
  const uint32_t stored = StoredNote("abc");
  CTran tran(db());
  CItem* note = tran.CreateItem({}, kNote);
  tran.SetUInt(*note, kCountAid, 1);
  tran.CreateItem({}, kNotebook);
  tran.GetItem(stored);
  // 92 per item, 32 plus the value per attribute ("abc" and its NUL).
  EXPECT_EQ(tran.Size(), (92 + 36) + 92 + (92 + 36));
  EXPECT_EQ(tran.TranNotes(), std::vector<uint32_t>{note->uid()});
  tran.SetUInt(*tran.GetItem(stored), kCountAid, 2);
  EXPECT_EQ(tran.TranNotes(), (std::vector<uint32_t>{stored, note->uid()}));
  ASSERT_TRUE(tran.KillItem(stored));
  EXPECT_EQ(tran.Size(), (92 + 36) + 92 + 92);

  tran.Reset();
  EXPECT_EQ(tran.Size(), 0u);
  EXPECT_EQ(tran.uid_next(), 0u);
  EXPECT_TRUE(db().IsRegistered(&tran));
  tran.Abandon();
  EXPECT_FALSE(db().IsRegistered(&tran));
}

// A unit of work outlives its database whatever state it ended in (pending,
// committed, failed, failed and reset): it is detached, touches nothing of
// the freed object and fails cleanly, item-kind code included.
TEST_F(TranTest, UnitsOfWorkOutliveTheirDatabase) {
  auto database = std::make_unique<CSRBase>();
  ASSERT_TRUE(database->SetPath(Utf8ToUtf16(store_.path())));
  std::vector<std::unique_ptr<CTran>> trans;
  for (int end = 0; end < 4; ++end) {
    CTran& tran = *trans.emplace_back(std::make_unique<CTran>(*database));
    ASSERT_TRUE(tran.CreateItem({}, kNote));
    if (end == 1) {
      ASSERT_TRUE(tran.Commit());
    }
    if (end >= 2) tran.Abandon();
    if (end == 3) tran.Reset();
  }
  database->CloseThreadConnection();
  database.reset();
  for (size_t end = 0; end < trans.size(); ++end) {
    SCOPED_TRACE(end);
    CTran& tran = *trans[end];
    EXPECT_FALSE(tran.attached());
    EXPECT_EQ(tran.Size(), 0u);
    EXPECT_TRUE(tran.TranNotes().empty());
    SetLastError(ErrorCode::NONE);
    EXPECT_TRUE(ListMembers(tran, Wk::NOTEBOOKS).empty());
    EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
    tran.Reset();
    EXPECT_FALSE(tran.CreateItem({}, kNote));
    EXPECT_FALSE(tran.Commit());
    EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
    tran.Abandon();
  }
  trans.clear();

  // A database and its units of work destroyed at once on two threads.
  for (int round = 0; round < 200; ++round) {
    auto db = std::make_unique<CSRBase>();
    std::vector<std::unique_ptr<CTran>> units;
    for (int i = 0; i < 8; ++i) units.push_back(std::make_unique<CTran>(*db));
    units[0]->Abandon();
    std::thread other([&] { units.clear(); });
    db.reset();
    other.join();
  }
}

// A guid that another unit of work created and committed is taken, though
// this one only holds that item's copy among its removed items.
TEST_F(TranTest, AGuidAnotherUnitOfWorkCreatedIsTaken) {
  CTran mine(db());
  {
    CTran theirs(db());
    ASSERT_NE(theirs.CreateItem(kGuid, kNote), nullptr);
    ASSERT_TRUE(theirs.Commit());
  }
  ASSERT_NE(mine.removed_items().FindByGuid(kGuid), nullptr);
  SetLastError(ErrorCode::NONE);
  EXPECT_EQ(mine.CreateItem(kGuid, kNote), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ITEM_ALREADY_EXISTS);
  EXPECT_TRUE(mine.live_items().empty());
}

// A caller that vouches a guid is not stored saves one look-up, once; a
// false assurance cannot make two items of one guid: the commit fails.
TEST_F(TranTest, AGuidVouchedNotStoredIsNotLookedUpOnce) {
  const uint32_t stored = StoredNote("Stored", kGuid);
  CTran tran(db());
  tran.AssumeNotStored(kGuid);
  EXPECT_EQ(tran.GetItemByGuid(kGuid), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ITEM_NOT_FOUND);
  // The assurance was used up: the next look-up asks the database.
  CItem* found = tran.GetItemByGuid(kGuid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->uid(), stored);
  // A call about another guid uses it up as well.
  CTran third(db());
  third.AssumeNotStored(kGuid);
  EXPECT_EQ(third.GetItemByGuid(Guid{1, 2, 3, {}}), nullptr);
  EXPECT_EQ(third.CreateItem(kGuid, kNote), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ITEM_ALREADY_EXISTS);

  CTran other(db());
  other.AssumeNotStored(kGuid);
  ASSERT_NE(other.CreateItem(kGuid, kNote), nullptr);
  EXPECT_FALSE(other.Commit());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items WHERE guid IS NOT NULL"), 1);
}

// A link goes into the attribute of exactly the flags given, and its other
// end into exactly the reverse flags; a variant of an existing attribute that
// differs only in MULTI/REVMULTI is refused.
TEST_F(TranTest, LinkUsesExactlyTheGivenFlagsAtBothEnds) {
  constexpr uint32_t kOne = kAflForwardLink | kAflRevMulti;  // 0x90: one notebook
  constexpr uint32_t kMany = kOne | kAflMulti;               // 0xD0
  const uint32_t notebook1 = StoredItem(kNotebook), notebook2 = StoredItem(kNotebook);
  CTran tran(db());
  CItem* a = tran.CreateItem({}, kNote);
  CItem* b = tran.CreateItem({}, kNote);
  ASSERT_TRUE(tran.Link(*a, kNotebookAid, kOne, std::span(&notebook1, 1)));
  const size_t size_before = tran.Size();
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(tran.Link(*a, kNotebookAid, kMany, std::span(&notebook2, 1)));
  EXPECT_EQ(LastError(), ErrorCode::ATTR_ALREADY_EXISTS);
  EXPECT_EQ(a->Find(kNotebookAid, kOne)->Links(), std::vector<uint32_t>{notebook1});
  EXPECT_EQ(a->Find(kNotebookAid, kMany), nullptr);
  EXPECT_EQ(tran.Size(), size_before);

  // Another note links the same notebook with other flags: the notebook's
  // reverse attribute for those flags is a new one.
  ASSERT_TRUE(tran.Link(*b, kNotebookAid, kMany, std::span(&notebook1, 1)));
  const CItem* nb = tran.GetItem(notebook1);
  EXPECT_EQ(nb->Find(kNotebookAid, ReverseLinkFlags(kOne))->Links(),
            std::vector<uint32_t>{a->uid()});
  ASSERT_NE(nb->Find(kNotebookAid, ReverseLinkFlags(kMany)), nullptr);
  EXPECT_EQ(nb->Find(kNotebookAid, ReverseLinkFlags(kMany))->Links(),
            std::vector<uint32_t>{b->uid()});

  // SetLinks with the other flags: what needs no new attribute is done on the
  // stored one (clearing it, or keeping what it lists); adding is refused.
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(tran.SetLinks(*a, kNotebookAid, kMany, std::span(&notebook2, 1)));
  EXPECT_EQ(LastError(), ErrorCode::ATTR_ALREADY_EXISTS);
  EXPECT_TRUE(tran.SetLinks(*a, kNotebookAid, kMany, std::span(&notebook1, 1)));
  EXPECT_EQ(a->Find(kNotebookAid, kOne)->Links(), std::vector<uint32_t>{notebook1});
  EXPECT_TRUE(tran.SetLinks(*b, kNotebookAid, kOne, {})) << LastErrorName();
  EXPECT_EQ(b->FindLink(kNotebookAid, kOne), nullptr);
  EXPECT_EQ(nb->Find(kNotebookAid, ReverseLinkFlags(kMany)), nullptr);
  EXPECT_EQ(nb->Find(kNotebookAid, ReverseLinkFlags(kOne))->Links(),
            std::vector<uint32_t>{a->uid()});
}

// Refuses BEGIN on a connection (an authorizer), as a failing BEGIN would.
int RefuseBegin(void*, int action, const char* what, const char*, const char*, const char*) {
  return action == SQLITE_TRANSACTION && std::string_view(what) == "BEGIN" ? SQLITE_DENY
                                                                           : SQLITE_OK;
}

// Failures that no commit step names leave a code of their own, with hooks
// or without, so that the caller's message names the real cause.
TEST_F(TranTest, FailedSqlTransactionsLeaveTheirOwnCodes) {
  CConnection& c = store_.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(c.Execute("CREATE TABLE ch (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(
      c.Execute("CREATE TRIGGER bad AFTER INSERT ON attrs "
                "BEGIN INSERT INTO ch VALUES (7); END"));
  ASSERT_TRUE(c.Execute("PRAGMA foreign_keys = ON"));
  for (const uint32_t flags : {0u, kCommitNoHooks}) {
    SCOPED_TRACE(flags);
    CTran tran(db());
    tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tran.Commit(flags));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(LastError(), ErrorCode::CANT_WRITE_FILE);
    EXPECT_EQ(Utf16ToUtf8(tran.error_text()),
              "Can't commit transaction, error: FOREIGN KEY constraint failed (commit)");
    EXPECT_FALSE(c.InTransaction());
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM items"), 0);
  ASSERT_TRUE(c.Execute("DROP TRIGGER bad"));

  CTran tran(db());
  tran.SetUInt(*tran.CreateItem({}, kNote), kCountAid, 1);
  sqlite3_set_authorizer(c.handle(), RefuseBegin, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tran.Commit(kCommitNoHooks));
  testing::internal::GetCapturedStderr();
  sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
  EXPECT_EQ(LastError(), ErrorCode::CANT_LOCK_FILE);
  EXPECT_EQ(Utf16ToUtf8(tran.error_text()),
            "Database exception: CantBeginTransaction CDBTransaction::Begin: not authorized");
}

}  // namespace
}  // namespace scrivora
