/*
 * Tests the process-wide Global object: its creation on first use, the application log, handing
 * tasks to a user interface callback, the single-callback rule, state flags, the main window, the
 * sync log and teardown. Global reads its folders from the environment on first use, so
 * kEnvironmentReady sets the variables during static initialization, before any test calls
 * Global::Get. All tests share one Global and one TempFolder and depend on running in order. The
 * last test destroys Global, so it must stay last.
 */
#include "runtime/global.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/file_system.h"
#include "platform/thread_info.h"
#include "runtime/temp_folder.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

using test::TempFolder;

// The global state reads its folders from the environment when it is first
// used: point them at a private folder before any test runs.
TempFolder& Home() {
  // A function-local static, so the folder exists before kEnvironmentReady uses it and is removed
  // only at process exit.
  static TempFolder folder;
  return folder;
}
// Evaluated during static initialization, before any test runs. The first test asserts it, which
// also keeps it referenced.
const bool kEnvironmentReady = [] {
  ::setenv("SCRIVORA_CONFIG_DIR", (Home() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (Home() / "data").c_str(), 1);
  ::unsetenv("U3_DEVICE_DOCUMENT_PATH");
  ::unsetenv("U3_APP_DATA_PATH");
  return true;
}();

std::string Logs() {
  // The log folder under XDG_DATA_HOME. The first test checks that Paths().LogPath() equals this
  // with a trailing slash.
  return Home() / "data/Scrivora/Scrivora/Logs";
}

// A task that records what happened to it.
struct Record {
  // runs and destroyed show whether ExecuteTask ran and freed a task or passed ownership on.
  int runs = 0;
  int destroyed = 0;
};
class Task : public CDeferredProcCall {
 public:
  Task(Record& record, bool ui, bool result) : record_(record), ui_(ui), result_(result) {}
  ~Task() override { ++record_.destroyed; }
  bool Run() override {
    ++record_.runs;
    return result_;
  }
  bool MustRunOnUIThread() const override { return ui_; }

 private:
  Record& record_;
  bool ui_;
  bool result_;
};

// A user interface that queues what it is handed and runs it later.
class QueueingCallback : public Global::ICallback {
 public:
  // Takes ownership of the raw pointer. Queued tasks are neither run nor freed until the test
  // passes them back to ExecuteTask.
  void ExecuteTask(CDeferredProcCall* task) override { queue.emplace_back(task); }
  std::vector<std::unique_ptr<CDeferredProcCall>> queue;
};

TEST(GlobalTest, FirstUseCreatesFoldersAndOpensTheApplicationLog) {
  ASSERT_TRUE(kEnvironmentReady);
  Global* global = Global::Get();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global, Global::Get());
  // The thread that first called Get is recorded as the load thread.
  EXPECT_EQ(global->LoadThreadId(), platform::CurrentThreadId());
  EXPECT_EQ(global->Paths().LogPath(), Utf8ToUtf16(std::string_view(Logs() + "/")));
  EXPECT_TRUE(global->AppLog().File().IsOpen());
  AppLogPrintf("Folder import started for %s", "Inbox");
  const auto files = platform::ListFiles(Logs(), "AppLog_", ".txt");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = test::ReadWholeFile(Logs() + "/" + files[0].name);
  // The log starts with a newline and the "Log opened on" header. Each printf-style entry follows
  // a prefix and ends with a newline.
  EXPECT_EQ(text.find("\nLog opened on "), 0u);
  EXPECT_NE(text.find(" Folder import started for Inbox\n"), std::string::npos);
}

TEST(GlobalTest, ExecuteTaskRunsOrHandsOver) {
  struct Case {
    const char* name;
    bool with_callback, ui, result;
    uint32_t mode;
    bool expected, handed_over;
  } cases[] = {
      {"ui task goes to the callback", true, true, false, kExecuteDispatch, true, true},
      {"ui task without a callback runs", false, true, true, kExecuteDispatch, true, false},
      {"other task runs at once", true, false, false, kExecuteDispatch, false, false},
      {"run-now mode runs on the caller", true, true, true, kExecuteNow, true, false},
  };
  Global& global = *Global::Get();
  // A UI task goes to the callback only when one is set and the mode is kExecuteDispatch, and then
  // ExecuteTask returns true without running it. Otherwise the task runs on this thread, its
  // result is returned and it is destroyed. For example, a non-UI task whose Run returns false
  // gives false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueingCallback ui;
    if (c.with_callback) {
      ASSERT_TRUE(global.SetCallback(&ui));
    }
    Record record;
    EXPECT_EQ(global.ExecuteTask(std::make_unique<Task>(record, c.ui, c.result), c.mode),
              c.expected);
    EXPECT_EQ(ui.queue.size(), c.handed_over ? 1u : 0u);
    EXPECT_EQ(record.runs, c.handed_over ? 0 : 1);
    EXPECT_EQ(record.destroyed, c.handed_over ? 0 : 1);
    // The user interface's thread runs what it was handed.
    for (auto& task : ui.queue) {
      // Running a handed-over task with kExecuteNow returns that task's own result and frees it.
      EXPECT_EQ(global.ExecuteTask(std::move(task), kExecuteNow), c.result);
    }
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.destroyed, 1);
    // Reset so the next row can install its callback, because SetCallback fails while another
    // callback is set.
    global.ResetCallback(&ui);
  }
  // A null task returns false.
  EXPECT_FALSE(global.ExecuteTask(nullptr, kExecuteDispatch));
}

TEST(GlobalTest, FirstCallbackStaysUntilItsOwnerResetsIt) {
  Global& global = *Global::Get();
  QueueingCallback first, second;
  EXPECT_TRUE(global.SetCallback(&first));
  // While first is installed, every other SetCallback fails, null included. ResetCallback with a
  // different pointer leaves first in place.
  EXPECT_FALSE(global.SetCallback(&second));
  EXPECT_FALSE(global.SetCallback(nullptr));
  global.ResetCallback(&second);
  EXPECT_EQ(global.Callback(), &first);
  global.ResetCallback(&first);
  EXPECT_EQ(global.Callback(), nullptr);
  EXPECT_TRUE(global.SetCallback(&second));
  global.ResetCallback(&second);
}

TEST(GlobalTest, FlagsAndMainWindow) {
  Global& global = *Global::Get();
  // SetTerminating and SetClosingBase return the previous value: false at first, true once it has
  // been set.
  EXPECT_FALSE(global.SetTerminating(true));
  EXPECT_TRUE(IsTerminating());
  EXPECT_TRUE(global.SetTerminating(false));
  EXPECT_FALSE(IsTerminating());
  EXPECT_FALSE(global.SetClosingBase(true));
  EXPECT_TRUE(global.SetClosingBase(true));
  EXPECT_TRUE(IsClosingBase());
  global.SetClosingBase(false);

  // A zero window is refused. Setting a window from another thread also records that thread as the
  // main thread.
  EXPECT_FALSE(global.SetMainFrameWindow(0));
  uint32_t thread_id = 0;
  std::thread ui([&] {
    EXPECT_TRUE(global.SetMainFrameWindow(0x5A5A));
    thread_id = platform::CurrentThreadId();
  });
  ui.join();
  EXPECT_EQ(global.MainFrameWindow(), 0x5A5Au);
  EXPECT_EQ(global.MainThreadId(), thread_id);
}

TEST(GlobalTest, SyncLogFileFollowsTheDatabase) {
  Global& global = *Global::Get();
  const std::string db = Home() / "notes.db";
  // The database file is 2048 bytes, so the log's opening and closing lines show 2.0KB, and the
  // closing line shows +0B because the size did not change.
  test::WriteWholeFile(db, std::string(2048, 'x'));
  ASSERT_TRUE(global.OpenSyncLogFile(Utf8ToUtf16(std::string_view(db))));
  global.SyncLog().WriteText(0, u"Sync started");
  global.CloseSyncLogFile();
  const auto files = platform::ListFiles(Logs(), "SyncLog_", ".txt");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = test::ReadWholeFile(Logs() + "/" + files[0].name);
  EXPECT_NE(text.find(" (2.0KB "), std::string::npos);
  EXPECT_NE(text.find("\nSync started\n\nLog closed on "), std::string::npos);
  EXPECT_NE(text.find(" (2.0KB +0B)\n"), std::string::npos);
}

// Runs last: after this the process has no global state.
TEST(GlobalTest, DestroyClosesTheLogAndLaterCallsAreHarmless) {
  QueueingCallback ui;
  ASSERT_TRUE(Global::Get()->SetCallback(&ui));
  // Destroy is called twice. The second call has no effect, and the callback still installed does
  // not block teardown.
  Global::Destroy();
  Global::Destroy();
  EXPECT_EQ(Global::Get(), nullptr);
  // With no Global, AppLogPrintf writes nothing and IsTerminating reads false.
  AppLogPrintf("after unload");
  EXPECT_FALSE(IsTerminating());
  const auto files = platform::ListFiles(Logs(), "AppLog_", ".txt");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = test::ReadWholeFile(Logs() + "/" + files[0].name);
  // rfind: the closing line comes after everything else the run wrote to the log.
  EXPECT_NE(text.rfind("\nLog closed on "), std::string::npos);
  EXPECT_EQ(text.find("after unload"), std::string::npos);
}

}  // namespace
}  // namespace scrivora
