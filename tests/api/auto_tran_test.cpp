// The AutoTran family through its exports on a store made by the test: the
// result record of a commit, the notes of a unit of work, reset, fail and
// release, and null handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/callbacks.h"
#include "platform/sys_string.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/tran.h"
#include "support/temp_store.h"

namespace scrivora::api {
namespace {

std::u16string TakeText(SR_ERROR_RECORD& record) {
  std::u16string text = record.text ? std::u16string(record.text) : u"<none>";
  platform::SysFreeString(record.text);
  record.text = nullptr;
  return text;
}

class AutoTranTest : public testing::Test {
 protected:
  // Converts the fixture's store database to the exported handle type on each call; the store
  // lives as long as the fixture, so handles made from it stay valid for the whole test.
  SR_DATABASE* db() { return ToHandle(&store_.db()); }
  test::TempStore store_;
};

TEST_F(AutoTranTest, CommitFillsTheResultRecord) {
  // Creating the instance registers the unit of work with the database: IsRegistered is true just
  // below, and RegisteredTranCount drops back to 0 once the handle is deleted.
  SR_TRAN* handle = AutoTranCreateInstance(db());
  ASSERT_NE(handle, nullptr);
  CTran& tran = *FromHandle(handle);
  EXPECT_TRUE(store_.db().IsRegistered(&tran));
  CItem* note = tran.CreateItem({}, 1);
  tran.SetText(*note, 0, 0, std::string_view("A note"));
  tran.CreateItem({}, 5);  // a notebook: not among the notes
  EXPECT_EQ(AutoTranSize(handle), static_cast<int32_t>(tran.Size()));

  uint32_t* uids = nullptr;
  uint32_t count = 0;
  // The uid array is allocated for the caller and freed below with CoTaskMemFree; of the two items
  // created, only the note is listed, so count is 1.
  ASSERT_TRUE(AutoTranGetTranNotes(handle, &uids, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(uids[0], note->uid());
  platform::CoTaskMemFree(uids);

  // Preset to -1 and null, so the checks prove that a successful commit writes code 0 and a null
  // text rather than leaving the record as it was.
  SR_ERROR_RECORD record{-1, nullptr};
  EXPECT_TRUE(AutoTranCommit(handle, &record));
  EXPECT_EQ(record.code, 0);
  EXPECT_EQ(record.text, nullptr);
  EXPECT_FALSE(AutoTranGetTranNotes(handle, &uids, &count));  // committed: empty
  EXPECT_EQ(uids, nullptr);
  EXPECT_EQ(count, 0u);
  // Deleting the instance ends its registration; no registration outlives the handle.
  AutoTranDeleteInstance(handle);
  EXPECT_EQ(store_.db().RegisteredTranCount(), 0u);
}

TEST_F(AutoTranTest, FailedCommitsNameTheErrorAndTheText) {
  // A save the store refuses.
  SR_TRAN* handle = AutoTranCreateInstance(db());
  CTran& tran = *FromHandle(handle);
  CItem* note = tran.CreateItem({}, 1);
  // Setting a value on the note gives the commit an attribute row to insert, which is exactly the
  // insert the trigger below aborts for this uid.
  tran.SetUInt(*note, 20, 1);
  ASSERT_TRUE(store_.connection().ExecuteFormat(
      "CREATE TRIGGER refuse BEFORE INSERT ON attrs WHEN NEW.uid = %u "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
      note->uid()));
  // The uid goes into the expected text in decimal, widened one character at a time into UTF-16;
  // uid 12, for example, becomes u"12".
  const std::string uid = std::to_string(note->uid());
  SR_ERROR_RECORD record{-1, nullptr};
  EXPECT_FALSE(AutoTranCommit(handle, &record));
  // The text nests the store's own message inside the commit failure: the error name, then the
  // quoted save message with the uid and the trigger's RAISE text.
  EXPECT_EQ(record.code, SR_TRAN_COMMIT_FAILED);
  EXPECT_EQ(TakeText(record),
            u"Transaction commit failed: CANT_INSERT_ATTRS_TABLE, error: "
            u"\"Can't save uid=" +
                std::u16string(uid.begin(), uid.end()) + u", error: refused\"");
  // With the trigger dropped, the next failure can come only from the commit stage added below.
  store_.connection().Execute("DROP TRIGGER refuse");

  // A refusal without a text: the short form.
  struct Refuse : ICommitStage {
    bool BeforeCommit(CTran&, uint32_t) override { return false; }
  };
  // The database takes ownership of the stage, which refuses every commit before it reaches
  // storage.
  store_.db().AddCommitStage(std::make_unique<Refuse>());
  // The failed commit ended the registration: the handle is of no use until
  // it is reset.
  EXPECT_FALSE(AutoTranCommit(handle, &record));
  EXPECT_EQ(record.code, SR_TRAN_COMMIT_FAILED);
  // This failure comes from the ended registration, not from the stage, so it is INVALID_PARAM
  // with no further text.
  EXPECT_EQ(TakeText(record), u"Transaction commit failed: INVALID_PARAM");
  // After the reset the handle is usable again, so the commit reaches the Refuse stage and fails
  // as TRAN_COMMIT_CANCELLED instead.
  AutoTranReset(handle);
  EXPECT_FALSE(AutoTranCommit(handle, &record));
  EXPECT_EQ(record.code, SR_TRAN_COMMIT_FAILED);
  EXPECT_EQ(TakeText(record), u"Transaction commit failed: TRAN_COMMIT_CANCELLED");
  AutoTranDeleteInstance(handle);
}

// Both empty the pending changes (size 0), but only Reset leaves the unit registered; after Fail
// the handle still exists and must still be deleted.
TEST_F(AutoTranTest, ResetKeepsTheRegistrationFailDropsIt) {
  SR_TRAN* handle = AutoTranCreateInstance(db());
  CTran& tran = *FromHandle(handle);
  tran.CreateItem({}, 1);
  AutoTranReset(handle);
  EXPECT_EQ(AutoTranSize(handle), 0);
  EXPECT_TRUE(store_.db().IsRegistered(&tran));
  tran.CreateItem({}, 1);
  AutoTranFail(handle);
  EXPECT_EQ(AutoTranSize(handle), 0);
  EXPECT_FALSE(store_.db().IsRegistered(&tran));
  AutoTranDeleteInstance(handle);
}

// Written by the delegate so the test can compare it with the handle that committed.
SR_TRAN* g_committed = nullptr;
void SR_CALL OnCommitted(SR_TRAN* tran, uint32_t) {
  g_committed = tran;
}

TEST_F(AutoTranTest, CommittedDelegateReceivesTheCallersHandle) {
  SR_SRBASE_CALLBACK* callback = CreateSRBaseCallback(db());
  SetSRBaseCallbackDelegates(callback, nullptr, nullptr, nullptr, nullptr, nullptr, OnCommitted);
  SR_TRAN* handle = AutoTranCreateInstance(db());
  SR_ERROR_RECORD record{};
  EXPECT_TRUE(AutoTranCommit(handle, &record));
  // The delegate receives the very handle the caller created, so a client can match the
  // notification to its own unit of work.
  EXPECT_EQ(g_committed, handle);
  AutoTranDeleteInstance(handle);
  // The callback is deleted after the handle, while its database still exists.
  DeleteSRBaseCallback(callback);
}

TEST(AutoTranNull, NullHandlesAreHarmless) {
  SR_ERROR_RECORD record{5, nullptr};
  EXPECT_FALSE(AutoTranCommit(nullptr, &record));
  // A null handle makes Commit return false without writing the record.
  EXPECT_EQ(record.code, 5);  // untouched
  EXPECT_EQ(AutoTranCreateInstance(nullptr), nullptr);
  EXPECT_EQ(AutoTranSize(nullptr), 0);
  // A non-null value and 9 are preset so the checks prove that the null-handle path clears both
  // outputs.
  uint32_t* uids = reinterpret_cast<uint32_t*>(0x1);
  uint32_t count = 9;
  EXPECT_FALSE(AutoTranGetTranNotes(nullptr, &uids, &count));
  EXPECT_EQ(uids, nullptr);
  EXPECT_EQ(count, 0u);
  AutoTranReset(nullptr);
  AutoTranFail(nullptr);
  AutoTranDeleteInstance(nullptr);

  // A unit of work on a database without a store: the commit's exception
  // becomes a failed commit.
  SR_DATABASE* db = CSRBaseCreateInstance();
  SR_TRAN* tran = AutoTranCreateInstance(db);
  ASSERT_NE(tran, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(AutoTranCommit(tran, &record));
  // The exception's name appears on stderr, showing the database error was caught inside the
  // export and turned into a false return.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CantGetConnection"), std::string::npos);
  EXPECT_EQ(record.code, SR_TRAN_COMMIT_FAILED);
  // The failed commit still allocated a text, which the caller frees with SysFreeString.
  platform::SysFreeString(record.text);
  AutoTranDeleteInstance(tran);
  // The database goes last, after the unit of work made on it.
  CSRBaseDeleteInstance(db);
}

}  // namespace
}  // namespace scrivora::api
