// The callback objects through their exported create, set and delete
// functions: which delegate each operation reaches, the deny flags across the
// boundary, registration with the database and the global callback slot.
#include "api/callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/global.h"
#include "runtime/temp_folder.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace scrivora::api {
namespace {

// The global state reads its folders when first used: keep it in a private
// folder.
test::TempFolder& Home() {
  // A function-local static: the folder is made on first use and lasts until the program exits, so
  // every test in this file shares it.
  static test::TempFolder folder;
  return folder;
}
// Runs during static initialisation, before main, so the config and data folders are set before
// any test can first reach Global; the third argument 1 overwrites any value already in the
// environment.
const bool kEnvironmentReady = [] {
  ::setenv("SCRIVORA_CONFIG_DIR", (Home() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (Home() / "data").c_str(), 1);
  return true;
}();

// What the delegates saw, as "d<N> <arguments>".
std::vector<std::string> g_calls;
SR_BOOL g_answer = 0;  // what the deny and decision delegates store or return

void Record(const std::string& call) {
  g_calls.push_back(call);
}
// Reduces a pointer to "p" or "null" so the recorded strings never depend on addresses.
std::string Ptr(const void* p) {
  return p ? "p" : "null";
}

// Each deny delegate records the flag as it arrives before storing g_answer, so the log shows what
// the database preset: "d5 p 1" below means the quota flag comes in as 1.
void SR_CALL CanUpgrade(SR_TRAN* t, SR_BOOL* deny) {
  Record("d1 " + Ptr(t) + " " + std::to_string(*deny));
  *deny = g_answer;
}
void SR_CALL CanOpen(SR_DATABASE* d, SR_BOOL* deny) {
  Record("d2 " + Ptr(d) + " " + std::to_string(*deny));
  *deny = g_answer;
}
void SR_CALL Opened(SR_DATABASE* d) {
  Record("d3 " + Ptr(d));
}
void SR_CALL Closing(SR_DATABASE* d) {
  Record("d4 " + Ptr(d));
}
void SR_CALL Quota(SR_TRAN* t, SR_BOOL* deny) {
  Record("d5 " + Ptr(t) + " " + std::to_string(*deny));
  *deny = g_answer;
}
void SR_CALL Committed(SR_TRAN* t, uint32_t flags) {
  Record("d6 " + Ptr(t) + " " + std::to_string(flags));
}

class CallbackTest : public testing::Test {
 protected:
  // g_calls and g_answer are shared by every test in this file, so each test starts from an empty
  // log and a zero answer.
  void SetUp() override {
    g_calls.clear();
    g_answer = 0;
  }
};

TEST_F(CallbackTest, DatabaseCallbackForwardsEachOperationToItsDelegate) {
  CSRBase db;
  SR_DATABASE* handle = ToHandle(&db);
  SR_SRBASE_CALLBACK* callback = CreateSRBaseCallback(handle);
  ASSERT_NE(callback, nullptr);
  // Creating a callback with a database handle registers it with that database.
  EXPECT_EQ(db.CallbackCount(), 1u);
  // Empty delegates are skipped: nothing denies.
  EXPECT_TRUE(db.AskCanOpen());

  SetSRBaseCallbackDelegates(callback, CanUpgrade, CanOpen, Opened, Closing, Quota, Committed);
  CTran* tran = reinterpret_cast<CTran*>(0x10);  // passed through, never used
  EXPECT_TRUE(db.AskCanUpgrade(tran));
  EXPECT_TRUE(db.AskCanOpen());
  db.NotifyOpened();
  db.NotifyClosing();
  EXPECT_TRUE(db.AskQuotaExceeded(tran));  // the delegate cleared the preset flag
  db.NotifyCommitted(tran, 7);
  // The log follows the calls one for one; the quota flag arrives preset to 1 while the others
  // arrive as 0, and the committed flags pass through unchanged as 7.
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"d1 p 0", "d2 p 0", "d3 p", "d4 p", "d5 p 1", "d6 p 7"}));

  // A byte the delegate stores decides: any non-zero value denies.
  g_answer = 2;
  EXPECT_FALSE(db.AskCanOpen());
  EXPECT_FALSE(db.AskQuotaExceeded(tran));

  // Deleting the callback unregisters it, so the count returns to 0.
  DeleteSRBaseCallback(callback);
  EXPECT_EQ(db.CallbackCount(), 0u);

  // Without a database it is a plain object; after its database it is
  // released safely.
  DeleteSRBaseCallback(CreateSRBaseCallback(nullptr));
  auto db2 = std::make_unique<CSRBase>();
  SR_SRBASE_CALLBACK* outliving = CreateSRBaseCallback(ToHandle(db2.get()));
  // The database is destroyed first; the callback outlives it, and deleting it afterwards must not
  // reach the freed database.
  db2.reset();
  DeleteSRBaseCallback(outliving);
}

// A delegate that stays busy until the test has begun releasing callbacks.
std::atomic<bool> g_slow_entered{false}, g_release_begun{false}, g_slow_left{false};
// Counts calls to the later callback, which must stay at 0.
std::atomic<int> g_counted{0};
// Polls every 5 ms for at most 400 rounds, about 2 seconds, until the release has begun, then
// sleeps another 100 ms, so the release of this callback has to wait through that sleep;
// g_slow_left marks the end of the call.
void SR_CALL SlowCommitted(SR_TRAN*, uint32_t) {
  g_slow_entered = true;
  for (int i = 0; i < 400 && !g_release_begun; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_slow_left = true;
}
void SR_CALL CountCommitted(SR_TRAN*, uint32_t) {
  ++g_counted;
}

// Releasing a callback while another thread notifies: the release of the one
// being called waits for its call, and one released before its turn is not
// called at all.
TEST_F(CallbackTest, ReleaseWaitsForARunningCallAndStopsLaterOnes) {
  CSRBase db;
  SR_SRBASE_CALLBACK* slow = CreateSRBaseCallback(ToHandle(&db));
  SR_SRBASE_CALLBACK* later = CreateSRBaseCallback(ToHandle(&db));
  SetSRBaseCallbackDelegates(slow, nullptr, nullptr, nullptr, nullptr, nullptr, SlowCommitted);
  SetSRBaseCallbackDelegates(later, nullptr, nullptr, nullptr, nullptr, nullptr, CountCommitted);
  // slow was registered first and is expected to be called first; while its delegate runs, later
  // is deleted, so the notifier must skip it when its turn comes.
  std::thread notifier([&] { db.NotifyCommitted(nullptr, 0); });
  while (!g_slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set before the deletes, so SlowCommitted stops polling and begins its final 100 ms sleep,
  // through which the release of slow must block.
  g_release_begun = true;
  DeleteSRBaseCallback(later);
  DeleteSRBaseCallback(slow);
  // Checked before the join: had DeleteSRBaseCallback returned while the delegate was still
  // running, g_slow_left would still be false here.
  EXPECT_TRUE(g_slow_left) << "released while its delegate was still running";
  notifier.join();
  EXPECT_EQ(g_counted, 0) << "called after its release";
  EXPECT_EQ(db.CallbackCount(), 0u);
}

// The sync delegates record their slot number and arguments in the same way, with the event
// pointer reduced to p or null.
void SR_CALL SyncEvent1(void* e, uint32_t f) {
  Record("d1 " + Ptr(e) + " " + std::to_string(f));
}
void SR_CALL SyncEvent2(void* e, uint32_t f) {
  Record("d2 " + Ptr(e) + " " + std::to_string(f));
}
void SR_CALL SyncTran3(void*, SR_TRAN* t, uint32_t k) {
  Record("d3 " + Ptr(t) + " " + std::to_string(k));
}
void SR_CALL SyncTran4(void*, SR_TRAN* t, uint32_t k) {
  Record("d4 " + Ptr(t) + " " + std::to_string(k));
}
// Writes 1 through the pointer so the test can see the delegate's answer reach the caller's
// variable.
void SR_CALL SyncProgress(uint32_t done, uint32_t total, SR_BOOL* cancel) {
  Record("d5 " + std::to_string(done) + "/" + std::to_string(total));
  *cancel = 1;
}
void SR_CALL SyncStatus6(uint32_t s) {
  Record("d6 " + std::to_string(s));
}
void SR_CALL SyncLine(uint32_t s, const SR_WCHAR* text) {
  // Records the line's length in UTF-16 units rather than the text itself: "line" gives 4.
  Record("d7 " + std::to_string(s) + " " + std::to_string(std::u16string(text).size()));
}
void SR_CALL SyncError8(uint32_t s) {
  Record("d8 " + std::to_string(s));
}

TEST_F(CallbackTest, SyncCallbackSlotsReachTheirDelegates) {
  SR_SYNC_CALLBACK* handle = CreateSyncCallback();
  // The handle is the marshaled object itself, so casting it back lets the test call the slots as
  // the engine would.
  auto& sync = *reinterpret_cast<MarshaledSyncCallback*>(handle);
  int storage = 0;  // stands for an engine: only its address travels
  auto* engine = reinterpret_cast<CSync*>(&storage);
  SR_BOOL cancel = 0;
  sync.OnSyncStarted(engine, 1);  // empty delegates: nothing happens
  SetSyncCallbackDelegates(handle, SyncEvent1, SyncEvent2, SyncTran3, SyncTran4, SyncProgress,
                           SyncStatus6, SyncLine, SyncError8);
  sync.OnSyncStarted(engine, 1);
  sync.OnSyncFinished(engine, 2);
  sync.OnBeforeCommit(engine, nullptr, 3);
  sync.OnCommitted(engine, nullptr, 4);
  sync.OnProgress(5, 10, &cancel);
  sync.OnLogLine(6, u"line");
  sync.OnStatus(7);
  // Reserved records nothing; the expected log follows the call order rather than the delegate
  // numbers, so d7 for the line comes before d6 for the status.
  sync.Reserved();
  sync.OnError(8);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"d1 p 1", "d2 p 2", "d3 null 3", "d4 null 4",
                                               "d5 5/10", "d7 6 4", "d6 7", "d8 8"}));
  // The progress delegate's 1 reached the caller's flag.
  EXPECT_EQ(cancel, 1);
  // The line and the status reached the sync log before the delegates.
  std::u16string log;
  // Each line is stored in the log with a CRLF ending, so the last one appended ends in
  // "line\r\n".
  Global::Get()->SyncLog().AppendToString(log, false);
  EXPECT_TRUE(log.ends_with(u"line\r\n"));
  // OnStatus stored 7 as the log's status as well as calling its delegate.
  EXPECT_EQ(Global::Get()->SyncLog().GetStatus(), 7u);
  DeleteSyncCallback(handle);
  // Deleting a null handle is accepted.
  DeleteSyncCallback(nullptr);
}

TEST_F(CallbackTest, AFailureTheEngineReportsBecomesTheSyncLogsErrorText) {
  CSRBase db;
  CSyncService service(nullptr, "sync.example", "Test client", "", "", "");
  SR_SYNC_CALLBACK* handle = CreateSyncCallback();
  SetSyncCallbackDelegates(handle, nullptr, nullptr, nullptr, nullptr, nullptr, SyncStatus6,
                           SyncLine, SyncError8);
  CSyncLog& log = Global::Get()->SyncLog();
  // Empties the log shared with other tests, so the error text and status read below come only
  // from this engine.
  log.Clear(0);
  {
    CSync engine(db, service, reinterpret_cast<MarshaledSyncCallback*>(handle));
    engine.Log(kSyncConnecting, "Connecting");
    srapi::SRAPISystemException failure;
    failure.errorCode = srapi::SRAPIErrorCode::INTERNAL_ERROR;
    failure.__set_message("boom");
    // ReportFailure returns true and writes the exception's type, error code and message as the
    // log's error text, and sets the status checked below.
    EXPECT_TRUE(engine.ReportFailure(std::make_exception_ptr(failure)));
  }
  std::u16string text;
  EXPECT_TRUE(log.GetErrorText(text, true));
  EXPECT_TRUE(text.ends_with(u"SRAPISystemException: errorCode=INTERNAL_ERROR message=\"boom\""))
      << Utf16ToUtf8(text);
  EXPECT_EQ(log.GetStatus(), static_cast<uint32_t>(kSyncFailed));
  // The lines reach their delegate; the status delegate is not the engine's to call.
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_TRUE(g_calls[0].starts_with("d7 2 "));
  EXPECT_TRUE(g_calls[1].starts_with("d7 10 "));
  EXPECT_EQ(g_calls[2], "d8 2");
  DeleteSyncCallback(handle);
}

void SR_CALL Control1(void* c) {
  Record("d1 " + Ptr(c));
}
void SR_CALL Control2(void* c) {
  Record("d2 " + Ptr(c));
}
void SR_CALL Control3(void* c) {
  Record("d3 " + Ptr(c));
}
void SR_CALL ControlFailed(void* c, uint32_t r) {
  Record("d4 " + Ptr(c) + " " + std::to_string(r));
}
void SR_CALL Started() {
  Record("d1");
}
void SR_CALL Cancelled() {
  Record("d2");
}
void SR_CALL Image(void* png, uint32_t length) {
  Record("d3 " + Ptr(png) + " " + std::to_string(length));
}
// The folder-import delegates return g_answer, which the marshaled object hands back to its caller
// as a bool.
SR_BOOL SR_CALL BeginScan(void*, const SR_WCHAR* folder) {
  Record("d1 " + std::to_string(std::u16string(folder).size()));
  return g_answer;
}
SR_BOOL SR_CALL ImportFile(void*, uint32_t notebook, const SR_WCHAR*, uint64_t size) {
  Record("d2 " + std::to_string(notebook) + " " + std::to_string(size));
  return g_answer;
}
SR_BOOL SR_CALL EndScan(void*, const SR_WCHAR*, uint32_t imported) {
  Record("d3 " + std::to_string(imported));
  return g_answer;
}
void SR_CALL EditorOpened(void*, uint32_t r, uint32_t i) {
  Record("d1 " + std::to_string(r) + "/" + std::to_string(i));
}
void SR_CALL EditorUpdated(void*, uint32_t r, uint32_t i, uint32_t nr, uint32_t ni) {
  Record("d2 " + std::to_string(r) + "/" + std::to_string(i) + " " + std::to_string(nr) + "/" +
         std::to_string(ni));
}
// Doubles the resource number so a forwarded result is easy to recognise: 21 gives 42.
int32_t SR_CALL PageNumber(uint32_t resource) {
  return static_cast<int32_t>(resource) * 2;
}

TEST_F(CallbackTest, CaptureImportEditorAndUrlCallbacksForward) {
  // Only the address of control travels through the delegates; its value never changes.
  int control = 0;
  SR_CLIPBOARD_CAPTURE_CALLBACK* clip = CreateClipboardCaptureCallback();
  SetClipboardCaptureCallbackDelegates(clip, Control1, Control2, Control3, ControlFailed);
  auto& clipboard = *reinterpret_cast<MarshaledClipboardCaptureCallback*>(clip);
  // AddRef raises the count to two, so the first delete below only drops one reference.
  clipboard.AddRef();
  DeleteClipboardCaptureCallback(clip);  // one reference left: still usable
  clipboard.Created(&control);
  clipboard.Destroyed(&control);
  clipboard.Captured(nullptr);
  clipboard.Failed(&control, 2);
  DeleteClipboardCaptureCallback(clip);  // the last one frees (a leak fails the ASan build)
  EXPECT_EQ(g_calls, (std::vector<std::string>{"d1 p", "d2 p", "d3 null", "d4 p 2"}));

  g_calls.clear();
  SR_SCREEN_CAPTURE_CALLBACK* screen = CreateScreenCaptureCallback();
  SetScreenCaptureCallbackDelegates(screen, Started, Cancelled, Image);
  auto& capture = *reinterpret_cast<MarshaledScreenCaptureCallback*>(screen);
  capture.Started();
  capture.Cancelled();
  capture.Captured(&control, 4);
  DeleteScreenCaptureCallback(screen);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"d1", "d2", "d3 p 4"}));

  g_calls.clear();
  SR_FOLDER_IMPORT_CALLBACK* folder = CreateFolderImportCallback();
  auto& import = *reinterpret_cast<MarshaledFolderImportCallback*>(folder);
  EXPECT_FALSE(import.BeginScan(nullptr, u"/in"));  // no delegate: no
  SetFolderImportCallbackDelegates(folder, BeginScan, ImportFile, EndScan);
  g_answer = 1;
  EXPECT_TRUE(import.BeginScan(nullptr, u"/in"));
  // 1ull << 33 is 8589934592, beyond 32 bits, so the recorded size shows that the 64-bit value
  // crosses unchanged.
  EXPECT_TRUE(import.ImportFile(nullptr, 9, u"/in/a.txt", 1ull << 33));
  g_answer = 0;
  // The delegate's 0 comes back as false.
  EXPECT_FALSE(import.EndScan(nullptr, u"/in", 1));
  DeleteFolderImportCallback(folder);
  // BeginScan records the folder's length: "/in" is 3 UTF-16 units.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"d1 3", "d2 9 8589934592", "d3 1"}));

  g_calls.clear();
  SR_EXTERNAL_EDITOR_MGR_CALLBACK* editor = CreateExternalEditorMgrCallback();
  SetExternalEditorMgrCallbackDelegates(editor, EditorOpened, EditorUpdated);
  auto& mgr = *reinterpret_cast<MarshaledExternalEditorMgrCallback*>(editor);
  mgr.Opened(nullptr, 5, 1);
  mgr.Updated(nullptr, 5, 1, 6, 2);
  DeleteExternalEditorMgrCallback(editor);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"d1 5/1", "d2 5/1 6/2"}));

  SR_URL_GENERATING_CALLBACK* url = CreateUrlGeneratingCallback();
  auto& pages = *reinterpret_cast<MarshaledUrlGeneratingCallback*>(url);
  // Without a delegate the page number is 0.
  EXPECT_EQ(pages.PageImageNumber(21), 0);
  SetUrlGeneratingCallbackDelegates(url, PageNumber);
  EXPECT_EQ(pages.PageImageNumber(21), 42);
  DeleteUrlGeneratingCallback(url);
  DeleteUrlGeneratingCallback(nullptr);

  // Setting delegates on null objects is ignored.
  SetSyncCallbackDelegates(nullptr, SyncEvent1, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
  SetUrlGeneratingCallbackDelegates(nullptr, PageNumber);
}

// A task that must run on the user interface's thread.
struct UiTask : CDeferredProcCall {
  explicit UiTask(int* runs) : runs(runs) {}
  // Counts each call and returns true once the count is positive, so the first run reports success
  // and leaves runs at 1.
  bool Run() override { return ++*runs > 0; }
  // Asking for the UI thread is what makes a dispatched task go to the global callback's delegate
  // instead of running at once.
  bool MustRunOnUIThread() const override { return true; }
  int* runs;
};

void* g_task = nullptr;
// Keeps the raw task pointer; ownership goes back when the test wraps it in a unique_ptr.
void SR_CALL HandOver(void* task) {
  g_task = task;
}

TEST_F(CallbackTest, FirstGlobalCallbackBecomesTheGlobalOne) {
  Global* global = Global::Get();
  ASSERT_NE(global, nullptr);
  // The slot must start empty, so no earlier test may leave a global callback behind.
  ASSERT_EQ(global->Callback(), nullptr);
  SR_GLOBAL_CALLBACK* first = CreateGlobalCallback();
  SR_GLOBAL_CALLBACK* second = CreateGlobalCallback();
  // Only the first creation fills the slot; the cast goes through the marshaled type so the
  // comparison uses the ICallback base address.
  EXPECT_EQ(global->Callback(), reinterpret_cast<Global::ICallback*>(
                                    reinterpret_cast<MarshaledGlobalCallback*>(first)));
  SetGlobalCallbackDelegates(first, HandOver);

  // A dispatched task reaches the delegate, which hands it back to run now.
  int runs = 0;
  // Dispatching hands the task to HandOver instead of running it: g_task receives it and runs
  // stays 0.
  EXPECT_TRUE(global->ExecuteTask(std::make_unique<UiTask>(&runs), kExecuteDispatch));
  ASSERT_NE(g_task, nullptr);
  EXPECT_EQ(runs, 0);
  // Wrapped back in a unique_ptr and given to ExecuteTask with kExecuteNow, the task runs at once
  // and ownership returns to ExecuteTask.
  EXPECT_TRUE(global->ExecuteTask(
      std::unique_ptr<CDeferredProcCall>(static_cast<CDeferredProcCall*>(g_task)), kExecuteNow));
  EXPECT_EQ(runs, 1);

  // Releasing the second changes nothing; releasing the first frees the slot.
  DeleteGlobalCallback(second);
  EXPECT_NE(global->Callback(), nullptr);
  DeleteGlobalCallback(first);
  EXPECT_EQ(global->Callback(), nullptr);
  DeleteGlobalCallback(nullptr);
}

}  // namespace
}  // namespace scrivora::api
