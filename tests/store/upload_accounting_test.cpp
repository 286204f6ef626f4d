#include "store/stages/upload_accounting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/stage_fixture.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

constexpr uint32_t kLong = 6;

std::u16string Content(size_t characters) {
  // "<p>" and "</p>" count too: 7 characters of markup.
  return u"<p>" + std::u16string(characters - 7, u'x') + u"</p>";
}

// Answers the quota question and counts how often it was asked.
class QuotaCallback final : public CSRBase::ICallback {
 public:
  void CanUpgrade(CTran*, bool*) override {}
  void CanOpen(CSRBase*, bool*) override {}
  void OnOpened(CSRBase*) override {}
  void OnClosing(CSRBase*) override {}
  void OnQuotaExceeded(CTran*, bool* deny) override {
    ++asked;
    *deny = !allow;
  }
  void OnCommitted(CTran*, uint32_t) override {}
  bool allow = false;
  int asked = 0;
};

class UploadAccounting : public StageTest {
 protected:
  void SetAccount(int64_t limit, int64_t uploaded) {
    ASSERT_TRUE(Commit(
        [&](CTran& t) {
          CItem* base = t.GetItem(aid(Wk::BASE_ITEM));
          ASSERT_TRUE(t.SetLong(*base, aid(Wk::ACCT_UPLOADLIMIT), limit));
          ASSERT_TRUE(t.SetLong(*base, aid(Wk::SYNC_UPLOADED), uploaded));
        },
        7));
  }
  std::string Delta(uint32_t uid) { return Attr(uid, Wk::QUOTAHITDELTA, kLong); }
  std::string Last(uint32_t uid) { return Attr(uid, Wk::LASTQUOTAHIT, kLong); }
  // A committed note that the service has seen (it has a guid), with no
  // pending upload left.
  uint32_t UploadedNote(size_t characters) {
    uint32_t uid = 0;
    EXPECT_TRUE(Commit([&](CTran& t) {
      CItem* note = CreateNote(t, Guid{0x1234, 1, 2, {3}}, u"up", 0);
      uid = note->uid();
      EXPECT_TRUE(SetNoteContent(t, *note, Content(characters)));
    }));
    std::string error;
    EXPECT_TRUE(db().ExecSQL(
        "DELETE FROM attrs WHERE aid=" + std::to_string(aid(Wk::QUOTAHITDELTA)), error));
    Reopen();  // the cached total goes stale
    return uid;
  }
  // Writes the note's LOCAL_FLAGS (a new attribute, so it counts as changed).
  void SetLocalFlags(CTran& t, uint32_t uid, uint32_t flags) {
    CItem* note = t.GetItem(uid);
    ASSERT_TRUE(note);
    if (note->Find(aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl)) {
      ASSERT_TRUE(t.RemoveAttr(*note, aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl));
    }
    CAttr* attr = t.AddAttr(*note, CAttr::Create(aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl));
    ASSERT_TRUE(attr);
    attr->SetUInt(flags);
  }
  int64_t SizeOf(const std::function<void(CTran&)>& change) {
    CTran tran(db());
    change(tran);
    return ComputeUploadSize(tran);
  }
};

TEST_F(UploadAccounting, NewAndEditedNotes) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { note = Note(t, u"new", Content(1000))->uid(); }));
  EXPECT_EQ(Delta(note), Hex64(1000));
  EXPECT_EQ(PendingUploadTotal(db()), 1000);

  const uint32_t uploaded = UploadedNote(1000);
  EXPECT_EQ(SizeOf([&](CTran& t) { SetNoteContent(t, *t.GetItem(uploaded), Content(1200)); }), 200);
  ASSERT_TRUE(Commit(
      [&](CTran& t) { ASSERT_TRUE(SetNoteContent(t, *t.GetItem(uploaded), Content(1200))); }));
  EXPECT_EQ(Delta(uploaded), Hex64(200));
  EXPECT_EQ(Last(uploaded), Hex64(1000));
  // Growing again counts from the last upload; shrinking adds nothing.
  EXPECT_EQ(SizeOf([&](CTran& t) { SetNoteContent(t, *t.GetItem(uploaded), Content(1300)); }), 100);
  ASSERT_TRUE(Commit(
      [&](CTran& t) { ASSERT_TRUE(SetNoteContent(t, *t.GetItem(uploaded), Content(800))); }));
  EXPECT_EQ(Delta(uploaded), Hex64(200));
  EXPECT_EQ(PendingUploadTotal(db()), 200);  // the first note's share was cleared as sent
}

// A counted note moving into a local notebook leaves the upload with its
// resources; moving back brings all of it again.
TEST_F(UploadAccounting, LeavingAndJoiningTheUpload) {
  uint32_t note = 0, local = 0, synced = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    note = Note(t, u"n", Content(500))->uid();
    AddResourceToNote(t, note, u"r", std::vector<uint8_t>(2000, 1));
    local = CreateLocalNotebook(t, Guid{}, u"local")->uid();
    synced = CreateSynchronizedNotebook(t, Guid{}, u"synced")->uid();
  }));
  EXPECT_EQ(PendingUploadTotal(db()), 2500);
  EXPECT_EQ(SizeOf([&](CTran& t) { SetNoteNotebook(t, *t.GetItem(note), local); }), -2500);
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(SetNoteNotebook(t, *t.GetItem(note), local)); }));
  EXPECT_EQ(PendingUploadTotal(db()), 0);
  EXPECT_EQ(Delta(note), "<none>");
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(SetNoteNotebook(t, *t.GetItem(note), synced)); }));
  EXPECT_EQ(PendingUploadTotal(db()), 2500);

  // An uploaded note edited while it joins: all of it counts, and the length
  // of its last upload is remembered.
  const uint32_t uploaded = UploadedNote(1000);
  ASSERT_TRUE(Commit([&](CTran& t) { SetLocalFlags(t, uploaded, 1); }));
  EXPECT_EQ(Delta(uploaded), "<none>");
  const auto join_and_edit = [&](CTran& t) {
    SetLocalFlags(t, uploaded, 0);
    ASSERT_TRUE(SetNoteContent(t, *t.GetItem(uploaded), Content(1200)));
  };
  EXPECT_EQ(SizeOf(join_and_edit), 1200);
  ASSERT_TRUE(Commit(join_and_edit));
  EXPECT_EQ(Delta(uploaded), Hex64(1200));
  EXPECT_EQ(Last(uploaded), Hex64(1000));
}

// Only new or modified local flags are a change of placement: removing them
// is not looked at.
TEST_F(UploadAccounting, RemovedLocalFlagsAreNoPlacementChange) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* n = Note(t, u"held", Content(500));
    note = n->uid();
    SetLocalFlags(t, note, 1);
  }));
  EXPECT_EQ(Delta(note), "<none>");
  EXPECT_EQ(SizeOf([&](CTran& t) {
              ASSERT_TRUE(t.RemoveAttr(*t.GetItem(note), aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl));
            }),
            0);
}

TEST_F(UploadAccounting, QuotaCallbacksAllowOrDeny) {
  QuotaCallback callback;
  db().AddCallback(&callback);
  // No known limit: nothing is ever refused.
  ASSERT_TRUE(Commit([&](CTran& t) { Note(t, u"big", Content(5000)); }));
  EXPECT_EQ(callback.asked, 0);
  EXPECT_FALSE(IsOverUploadLimit(db()));

  SetAccount(10000, 4000);  // 5000 pending + 4000 uploaded
  EXPECT_FALSE(IsOverUploadLimit(db()));
  const std::vector<std::string> before = DumpStore(store_.path());
  EXPECT_FALSE(Commit([&](CTran& t) { Note(t, u"more", Content(1000)); }));
  EXPECT_EQ(LastError(), ErrorCode::QUOTA_EXCEEDED);
  EXPECT_EQ(callback.asked, 1);
  EXPECT_EQ(DumpStore(store_.path()), before);
  // Under the limit nobody is asked.
  EXPECT_TRUE(Commit([&](CTran& t) { Note(t, u"small", Content(999)); }));
  EXPECT_EQ(callback.asked, 1);
  // Skipping the check, or a callback that allows it, lets it through.
  EXPECT_TRUE(Commit([&](CTran& t) { Note(t, u"skipped", Content(10)); }, kCommitNoQuotaCheck));
  callback.allow = true;
  EXPECT_TRUE(Commit([&](CTran& t) { Note(t, u"allowed", Content(1000)); }));
  EXPECT_EQ(callback.asked, 2);
  EXPECT_TRUE(IsOverUploadLimit(db()));
  // Deleting is never refused, and asks nobody.
  callback.allow = false;
  ASSERT_TRUE(Commit([&](CTran& t) {
    for (uint32_t uid : ListMembers(t, Wk::ACTIVE_NOTES)) ASSERT_TRUE(t.KillItem(uid));
  }));
  EXPECT_EQ(callback.asked, 2);
  EXPECT_EQ(PendingUploadTotal(db()), 0);
}

TEST_F(UploadAccounting, NotebookQuotaHit) {
  uint32_t notebook = 0, note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    notebook = CreateSynchronizedNotebook(t, Guid{}, u"nb")->uid();
    CItem* n = Note(t, u"n", Content(300));
    note = n->uid();
    ASSERT_TRUE(SetNoteNotebook(t, *n, notebook));
    AddResourceToNote(t, note, u"r", std::vector<uint8_t>(1500, 2));
  }));
  EXPECT_EQ(GetNotebookQuotaHit(db(), notebook), 1800);
  std::string error;
  ASSERT_TRUE(
      db().ExecSQL("DELETE FROM attrs WHERE aid=" + std::to_string(aid(Wk::QUOTAHITDELTA)), error));
  int64_t change = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { change = SetNotebookQuotaHit(t, notebook); }));
  EXPECT_EQ(change, 1800);
  EXPECT_EQ(Delta(note), Hex64(300));
}

// The cached total is read again only after a commit or an open.
TEST_F(UploadAccounting, PendingTotalIsCachedUntilStale) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { note = Note(t, u"n", Content(100))->uid(); }));
  ASSERT_NE(UploadAccountingOf(db()), nullptr);
  EXPECT_EQ(PendingUploadTotal(db()), 100);
  std::string error;
  ASSERT_TRUE(db().ExecSQL("UPDATE attrs SET data=x'2C01000000000000' WHERE aid=" +
                               std::to_string(aid(Wk::QUOTAHITDELTA)),
                           error));
  EXPECT_EQ(PendingUploadTotal(db()), 100);
  ASSERT_TRUE(Commit([](CTran&) {}));
  EXPECT_EQ(PendingUploadTotal(db()), 300);
}

}  // namespace
}  // namespace scrivora::test
