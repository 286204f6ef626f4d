/*
 * Tests diagnostic helpers: CBlockTimer reports, CThreadMap thread names, crash report slots and
 * Base64 decoding that tolerates whitespace. FakeCounter replaces the performance counter source
 * with one that advances a fixed step on each read, so the timer output is predictable.
 * DebugCapture collects debug output. ScopedEnv sets BLOCKPROFILE, which decides whether reports
 * go to debug output or to a file.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "platform/crash_report.h"
#include "platform/perf_counter.h"
#include "platform/thread_info.h"
#include "runtime/base64.h"
#include "runtime/block_timer.h"
#include "runtime/temp_folder.h"
#include "runtime/thread_map.h"
#include "support/debug_capture.h"

namespace scrivora {
namespace {

using test::DebugCapture;
using test::ScopedEnv;

// A counter that advances by the given nanoseconds on every read (or fails).
class FakeCounter {
 public:
  // The lambda captures this, so the object must not move while it is installed. The previous
  // source is kept and put back by the destructor.
  FakeCounter(int64_t step, bool works = true) {
    previous_ = platform::SetPerfCounterSource([this, step, works](int64_t& count) {
      // Each read advances by step, so any two consecutive reads differ by exactly step. The first
      // read yields 1000000000 plus step.
      now_ += step;
      count = now_;
      return works;
    });
  }
  ~FakeCounter() { platform::SetPerfCounterSource(std::move(previous_)); }

 private:
  int64_t now_ = 1000000000;
  platform::PerfCounterSource previous_;
};

TEST(BlockTimerTest, ReportsOnceToTheDebugOutput) {
  ScopedEnv profile("BLOCKPROFILE", nullptr);
  // At 2.5 s per read, every start-to-stop gap is 2500000000 ns, shown as 2.500000 sec.
  FakeCounter counter(2500000000);  // 2.5 s between reads
  DebugCapture debug;
  {
    // Stop returns the seconds and writes the report, and the destructor adds no second line,
    // since the expected text has one line per timer.
    CBlockTimer timer(true, u"CSync::getSyncState: executed in ");
    EXPECT_DOUBLE_EQ(timer.Stop(), 2.5);
  }
  { CBlockTimer timer(true, u"CSRBase::Open: executed in ", u" (open)\n"); }
  { CBlockTimer silent(false, u"never "); }
  {
    CBlockTimer timer(true, u"first ", u"!");
    // Restart drops the pending report for first, along with its custom suffix, and starts timing
    // again under the new label.
    timer.Restart(u"CSync::RecvChanges: Phase I (consolidate) executed in ");
  }
  // A custom suffix goes after "sec" in place of the newline. A timer built with false writes
  // nothing when destroyed.
  EXPECT_EQ(debug.text(),
            u"CSync::getSyncState: executed in 2.500000 sec\n"
            u"CSRBase::Open: executed in 2.500000 sec (open)\n"
            u"CSync::RecvChanges: Phase I (consolidate) executed in 2.500000 sec\n");
}

TEST(BlockTimerTest, DisabledTimerStillReportsWhenStopped) {
  ScopedEnv profile("BLOCKPROFILE", "");
  FakeCounter counter(2000);
  DebugCapture debug;
  {
    CBlockTimer timer(false, u"call ");
    timer.Stop();
  }
  // An explicit Stop reports even for a timer built with false. 2000 ns prints as 0.000002 with
  // six decimals.
  EXPECT_EQ(debug.text(), u"call 0.000002 sec\n");
}

TEST(BlockTimerTest, SilentWithoutACounter) {
  // The counter read fails: Stop returns 0, and neither the stopped timer nor the destroyed one
  // writes anything.
  FakeCounter counter(1000, false);
  DebugCapture debug;
  {
    CBlockTimer timer(true, u"a ");
    EXPECT_EQ(timer.Stop(), 0);
    CBlockTimer other(true, u"b ");
  }
  EXPECT_EQ(debug.text(), u"");
}

TEST(BlockTimerTest, ProfileFileCollectsTheReports) {
  test::TempFolder temp;
  // When BLOCKPROFILE names a file, reports go there instead of to debug output. Three timers
  // leave three identical lines.
  ScopedEnv profile("BLOCKPROFILE", temp / "profile.txt");
  FakeCounter counter(250000000);
  DebugCapture debug;
  for (int i = 0; i < 3; ++i) CBlockTimer timer(true, u"CScreenCaptureCtrl::DoPaint: executed in ");
  EXPECT_EQ(debug.text(), u"");
  const std::string line = "CScreenCaptureCtrl::DoPaint: executed in 0.250000 sec\n";
  EXPECT_EQ(test::ReadWholeFile(temp / "profile.txt"), line + line + line);
}

// Reads the kernel's name for the calling thread. The 32-byte buffer is larger than the kernel's
// limit.
std::string OsThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadMapTest, NamesThreadsForTheMapAndTheSystem) {
  DebugCapture debug;
  CThreadMap map;
  EXPECT_NE(debug.text().find(u"CThreadMap::ctor: tid="), std::u16string::npos);
  uint32_t worker_id = 0;
  std::string os_name;
  std::thread worker([&] {
    map.SetThreadName(u"externalEditorMgrThread");
    worker_id = platform::CurrentThreadId();
    os_name = OsThreadName();
    EXPECT_EQ(map.GetThreadName(), u"externalEditorMgrThread");
  });
  worker.join();
  EXPECT_EQ(os_name, "externalEditorM");  // the kernel keeps 15 bytes
  // The map keeps the full name and looks it up by thread id after the thread has ended. The main
  // thread is not named yet, so it gets <unknown>.
  EXPECT_EQ(map.GetThreadName(worker_id), u"externalEditorMgrThread");
  EXPECT_EQ(map.GetThreadName(), u"<unknown>");

  // A non-ASCII name: the system name is cut to the same 15 bytes, while the listing keeps the
  // full UTF-16 text.
  map.SetThreadName(u"externalEditorThread: \u00e9t\u00e9.docx");
  EXPECT_EQ(OsThreadName(), "externalEditorT");
  debug.clear();
  map.ListProcessThreads();
  const std::u16string listing = debug.text();
  EXPECT_EQ(listing.find(u"CThreadMap::ListProcessThreads: tid="), 0u);
  EXPECT_NE(listing.find(u" externalEditorThread: \u00e9t\u00e9.docx\n"), std::u16string::npos);
}

TEST(CrashReportTest, SlotsKeepTheLastText) {
  platform::SrCrashRepSetInfo(platform::kCrashSlotException, u"Database exception: disk I/O error");
  // Slot 7 is not kept, so the text is dropped and reading it back gives empty text.
  // kCrashSlotException is read back as slot 0.
  platform::SrCrashRepSetInfo(7, u"ignored");
  EXPECT_EQ(platform::CrashReportInfo(0), u"Database exception: disk I/O error");
  EXPECT_EQ(platform::CrashReportInfo(7), u"");
}

TEST(Base64Test, RunsSeparatedByWhiteSpace) {
  struct Case {
    std::u16string_view text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {u"SGVsbG8=", true, "Hello"},
      {u"SGVs\r\nbG8=\r\n", true, "Hello"},
      {u" S G V s b G 8 = ", true, "Hello"},
      {u"SGVsbG8gd29y\n\tbGQ=", true, "Hello world"},
      {u"", true, ""},
      {u"SGVsbG8", false, ""},
      {u"SGV$bG8=", false, ""},
      {u"SGVsbG8=\u00a0", false, ""},
  };
  // Spaces, tabs, CR and LF between runs are skipped. A no-break space, a missing pad or a
  // character outside the alphabet makes decoding fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // Starts as junk to show that a successful decode replaces the output rather than appending to
    // it. Output after a failure is not checked.
    std::string bytes = "junk";
    EXPECT_EQ(Base64DecodeRuns(c.text, bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
}  // namespace scrivora
