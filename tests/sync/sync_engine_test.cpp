/*
 * Exercises CSync's parts one at a time against a loopback service: log lines with time,
 * percentage and masked secrets; progress steps and cancellation through one shared flag; the
 * mapping of failures to a line and an error status; timing of service calls; transport fallback;
 * saving sync state only when it changed; and picking updated notes from the received items.
 * RecordingCallback turns every delegate call into a string, so a test compares the whole
 * sequence. The fixture opens a store, builds a loopback sync service on it, and creates an engine
 * that reports to the recorder. Tests that call the service authenticate and open the note store
 * first.
 */
#include "sync/sync_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "runtime/log_secrets.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/open_store.h"
#include "store/tran.h"
#include "support/service_fixture.h"
#include "support/sync_client.h"
#include "sync/NoteStore.h"
#include "sync/sync_exception.h"
#include "sync/sync_failure.h"
#include "sync/sync_service.h"

namespace scrivora {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

// Records the engine's events as text, in order.
class RecordingCallback final : public CSync::ICallback {
 public:
  void OnSyncStarted(CSync*, uint32_t flags) override { Add("started " + std::to_string(flags)); }
  void OnSyncFinished(CSync*, uint32_t kinds) override { Add("finished " + std::to_string(kinds)); }
  void OnBeforeCommit(CSync*, CTran*, uint32_t) override { Add("before commit"); }
  void OnCommitted(CSync*, CTran*, uint32_t) override { Add("committed"); }
  // Records the step first. It then sets the engine's cancel flag once done reaches cancelAt (0
  // turns this off), and finally runs the test's hook with the same pointer.
  void OnProgress(uint32_t done, uint32_t total, uint8_t* cancel) override {
    Add("progress " + std::to_string(done) + "/" + std::to_string(total));
    if (cancelAt && done >= cancelAt) *cancel = 1;
    if (onProgress) onProgress(cancel);
  }
  void OnLogLine(uint32_t status, const char16_t* text) override {
    Add("line " + std::to_string(status) + " " + Utf16ToUtf8(text));
  }
  void OnStatus(uint32_t status) override { Add("status " + std::to_string(status)); }
  void OnError(uint32_t status) override { Add("error " + std::to_string(status)); }

  std::vector<std::string> events;
  // When non-zero, progress at or past this count sets the cancel flag.
  uint32_t cancelAt = 0;
  std::function<void(uint8_t*)> onProgress;
  // Keeps the cancel pointer after the call, so a test can later write through it.
  uint8_t* kept = nullptr;

 private:
  void Add(std::string event) { events.push_back(std::move(event)); }
};

class SyncEngineTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_TRUE(store_.opened());
    // The service shares the store and talks to the fixture's server on loopback.
    service_ = test::LoopbackSyncService(&store_.db(), Service().Port());
    engine_ = std::make_unique<CSync>(store_.db(), *service_, &events_);
  }

  // Members are destroyed in reverse order, so engine_ goes before the service, recorder and store
  // it refers to.
  test::OpenStore store_;
  std::unique_ptr<CSyncService> service_;
  RecordingCallback events_;
  std::unique_ptr<CSync> engine_;
};

TEST_F(SyncEngineTest, LinesCarryTimeAndPercentageAndTheirStatus) {
  // Before SetProgress, lines show 0%.
  engine_->Log(kSyncAuthenticating, "Authenticating user \"%s\"", "alice");
  // One of four done shows as 25% on the lines that follow.
  engine_->SetProgress(1, 4);
  // LogMore and LogVerbose take the status of the last Log, 1 here.
  engine_->LogMore("* detail %d", 7);
  engine_->LogVerbose("* verbose");
  engine_->Log(kSyncConnecting, "Connecting");
  // While registered, the secret is replaced in lines by eight asterisks.
  AddLogSecret(u"tok123");
  engine_->LogMore("token tok123");
  RemoveLogSecret(u"tok123");
  // Strips the hh:mm:ss time, so the expected lines do not depend on the clock.
  const std::regex time("^line (\\d+) \\d\\d:\\d\\d:\\d\\d (.*)$");
  std::vector<std::string> shown;
  for (const std::string& e : events_.events) {
    std::smatch m;
    shown.push_back(std::regex_match(e, m, time) ? "line " + m[1].str() + " " + m[2].str() : e);
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"line 1 0% Authenticating user \"alice\"",
                                      "line 1 25% * detail 7", "line 1 25% * verbose",
                                      "line 2 25% Connecting", "line 2 25% token ********"}));
  EXPECT_EQ(engine_->status(), kSyncConnecting);
}

TEST_F(SyncEngineTest, ProgressStopsWhenTheDelegateOrAnotherThreadCancels) {
  engine_->SetProgress(0, 10);
  events_.cancelAt = 3;
  // Step 2 reaches 2/10, below cancelAt 3, so nothing happens. Step 5 reaches 7/10, the delegate
  // sets the flag, and the step throws Cancelled.
  engine_->ProgressStep(2);
  try {
    engine_->ProgressStep(5);
    FAIL() << "not cancelled";
  } catch (const CSyncException& e) {
    EXPECT_EQ(e.code(), CSyncException::Cancelled);
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  // Only two progress events are recorded, because the throw follows the second.
  EXPECT_EQ(events_.events, (std::vector<std::string>{"progress 2/10", "progress 7/10"}));

  // The delegate's pointer is the engine's own flag: a cancel from another
  // thread shows through it, and it stays valid after the call.
  events_.cancelAt = 0;
  engine_->ResetRunState();
  engine_->SetProgress(0, 10);
  uint8_t seen = 0;
  events_.onProgress = [&](uint8_t* cancel) {
    // The thread is joined before the flag is read, so the cancel is already visible through the
    // pointer.
    std::thread([&] { engine_->Cancel(); }).join();
    seen = *cancel;
    events_.kept = cancel;
  };
  EXPECT_THROW(engine_->ProgressStep(1), CSyncException);
  EXPECT_EQ(seen, 1);
  // After ClearCancel, writing through the kept pointer cancels again, so the pointer is the
  // engine's own flag.
  engine_->ClearCancel();
  *events_.kept = 1;
  EXPECT_TRUE(engine_->Cancelled());
  events_.onProgress = nullptr;

  engine_->ResetRunState();
  engine_->SetProgress(0, 10);
  // With the cancel set beforehand, a step of 20 still advances, capped at the total of 10, and
  // then throws.
  std::thread([&] { engine_->Cancel(); }).join();
  EXPECT_THROW(engine_->ProgressStep(20), CSyncException);
  EXPECT_EQ(engine_->progressDone(), 10u);  // never past the total
}

TEST(SyncFailureTest, EachFailureHasItsLineAndErrorStatus) {
  // Builds a user exception with the given error code and parameter.
  const auto user = [](srapi::SRAPIErrorCode::type code, const char* parameter) {
    srapi::SRAPIUserException e;
    e.errorCode = code;
    e.__set_parameter(parameter);
    return std::make_exception_ptr(e);
  };
  srapi::SRAPISystemException system;
  system.errorCode = srapi::SRAPIErrorCode::INTERNAL_ERROR;
  system.__set_message("boom");
  srapi::SRAPINotFoundException notFound;
  notFound.__set_id("Note.guid");
  notFound.__set_key("k");
  using E = srapi::SRAPIErrorCode;
  // Each case pairs a failure with its expected line and error status. Every case is described
  // with host sync.example and port 8080.
  const struct {
    std::exception_ptr failure;
    const char* line;
    uint32_t status;
  } cases[] = {
      {user(static_cast<E::type>(0), "userStore.checkVersion"),
       "Client protocol version is incompatible with the service, please upgrade client", 10},
      {user(E::DATA_REQUIRED, "password"), "Missing password", 6},
      {user(E::INVALID_AUTH, "username"), "Invalid username, host: sync.example:8080", 6},
      {user(E::PERMISSION_DENIED, "User.active"), "User account is deactivated, host: sync.example",
       6},
      {user(E::QUOTA_REACHED, "Note"), "Operation denied due to user upload limit", 5},
      {user(E::BAD_DATA_FORMAT, "Tag.name"),
       "SRAPIUserException: errorCode=BAD_DATA_FORMAT parameter=\"Tag.name\"", 3},
      {user(static_cast<E::type>(13), "x"), "SRAPIUserException: errorCode=13 parameter=\"x\"", 3},
      {std::make_exception_ptr(system),
       "SRAPISystemException: errorCode=INTERNAL_ERROR message=\"boom\"", 2},
      {std::make_exception_ptr(notFound), "SRAPINotFoundException: id=\"Note.guid\" key=\"k\"", 2},
      {std::make_exception_ptr(TProtocolException(TProtocolException::SIZE_LIMIT)),
       "TProtocolException: SIZE_LIMIT", 2},
      {std::make_exception_ptr(TProtocolException(TProtocolException::DEPTH_LIMIT)),
       "TProtocolException: type: 6", 2},
      {std::make_exception_ptr(TTransportException(TTransportException::TIMED_OUT, "timeout")),
       "TTransportException: timeout", 7},
      {std::make_exception_ptr(TTransportException(TTransportException::END_OF_FILE, "eof")),
       "TTransportException: eof", 9},
      {std::make_exception_ptr(
           TTransportException(TTransportException::BAD_ARGS, "Can't connect Internet, error: x")),
       "Can't connect Internet, error: x", 8},
      {std::make_exception_ptr(TTransportException(TTransportException::CORRUPTED_DATA, "bad")),
       "TTransportException: bad", 2},
      {std::make_exception_ptr(TTransportException(TTransportException::NOT_OPEN, "closed")),
       "TTransportException: closed", 3},
      {std::make_exception_ptr(TApplicationException("wrong method name")),
       "TException: wrong method name", 2},
      {std::make_exception_ptr(CSyncException(CSyncException::Error, "Can't create transaction")),
       "SyncException: Error: Can't create transaction", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto described = DescribeSyncFailure(c.failure, "sync.example", 8080);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->line, c.line);
    EXPECT_EQ(described->errorStatus, c.status);
  }
  // A cancel and an exception that is not a sync failure give no description.
  EXPECT_FALSE(DescribeSyncFailure(
      std::make_exception_ptr(CSyncException(CSyncException::Cancelled, "")), "h", 0));
  EXPECT_FALSE(DescribeSyncFailure(std::make_exception_ptr(std::runtime_error("x")), "h", 0));
  // Without a port of its own the host stands alone.
  EXPECT_EQ(DescribeSyncFailure(user(E::INVALID_AUTH, "password"), "sync.example", 0)->line,
            "Invalid password, host: sync.example");
  // Text joins the code and the message with one space.
  EXPECT_EQ(CSyncException::Text(7, "odd"), "7 odd");
}

TEST_F(SyncEngineTest, ServiceCallsAreTimedAlsoWhenTheyFail) {
  // mkstemp replaces the X's with a unique name and creates the file. It is closed at once because
  // only the path is used.
  char pattern[] = "/tmp/scrivora-profile-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  // Points the engine's timing output at that file for the two calls below.
  setenv("BLOCKPROFILE", pattern, 1);
  // Service calls need an authenticated service and an open note store.
  service_->Authenticate("alice", "alice-pw");
  engine_->OpenNoteStore();
  const auto state = engine_->CallService("getSyncState", [](auto& client, const std::string& t) {
    srapi::SyncState s;
    client.getSyncState(s, t);
    return s;
  });
  EXPECT_EQ(state.updateCount, 0);
  // The next request fails with status 500, so the second call throws.
  Service().Server().InjectFault(service::Fault::kStatus500);
  EXPECT_THROW(engine_->CallService("listTags",
                                    [](auto& client, const std::string& t) {
                                      std::vector<srapi::Tag> tags;
                                      client.listTags(tags, t);
                                      return tags.size();
                                    }),
               TTransportException);
  // Cleared before reading, so that later calls write no profile.
  unsetenv("BLOCKPROFILE");
  std::ifstream in(pattern);
  std::stringstream profile;
  profile << in.rdbuf();
  std::remove(pattern);
  // Both calls appear, the failed one included, each timed in seconds with six decimals.
  EXPECT_TRUE(std::regex_search(profile.str(),
                                std::regex("CSync::getSyncState: executed in \\d+\\.\\d{6} sec\n"
                                           "CSync::listTags: executed in \\d+\\.\\d{6} sec\n")))
      << profile.str();
  EXPECT_GT(engine_->serviceSeconds(), 0.0);
}

TEST_F(SyncEngineTest, TheFirstTransportFailureFallsBackOnceOffPort443) {
  service_->Authenticate("alice", "alice-pw");
  engine_->OpenNoteStore();
  const auto failure =
      std::make_exception_ptr(TTransportException(TTransportException::END_OF_FILE, "eof"));
  try {
    // The first transport failure logs the failure, reports error 9, raises the fallback level to
    // 1, and throws CResyncException so the run restarts.
    engine_->FallBack(failure);
    FAIL() << "no restart";
  } catch (const CResyncException& e) {
    EXPECT_EQ(e.reason(), CResyncException::Fallback);
  }
  // The note store stays open for the restarted run.
  EXPECT_TRUE(engine_->HasNoteStore());
  ASSERT_GE(events_.events.size(), 3u);
  const std::vector<std::string> tail(events_.events.end() - 3, events_.events.end());
  EXPECT_TRUE(tail[0].ends_with("TTransportException: eof")) << tail[0];
  EXPECT_EQ(tail[1], "error 9");
  EXPECT_TRUE(tail[2].ends_with("* Fallback to transport level 1")) << tail[2];
  // Later failures are rethrown unchanged. The level moves to 2 once and then stays there.
  EXPECT_THROW(engine_->FallBack(failure), TTransportException);
  EXPECT_EQ(engine_->fallbackLevel(), 2u);
  EXPECT_THROW(engine_->FallBack(failure), TTransportException);
  EXPECT_EQ(engine_->fallbackLevel(), 2u);
}

TEST_F(SyncEngineTest, TheSyncStateIsWrittenOnlyWhenItChanged) {
  // With no saved state, LoadState reports false.
  EXPECT_FALSE(engine_->LoadState(nullptr));
  engine_->serverState().updateCount = 500;
  engine_->serverState().currentTime = 7;
  const uint32_t commits = store_.db().commit_count();
  // The server state differs from the client's, so this writes one commit and copies the server
  // state into the client state.
  engine_->StoreStateWhenChanged(nullptr);
  EXPECT_EQ(store_.db().commit_count(), commits + 1);
  EXPECT_EQ(engine_->clientState(), engine_->serverState());
  engine_->StoreStateWhenChanged(nullptr);  // nothing differs: nothing written
  EXPECT_EQ(store_.db().commit_count(), commits + 1);

  // A second engine on the same store reads back what was saved.
  CSync other(store_.db(), *service_, &events_);
  ASSERT_TRUE(other.LoadState(nullptr));
  EXPECT_EQ(other.serverState().updateCount, 500);
  EXPECT_EQ(other.clientState(), other.serverState());
  std::vector<std::string> lines;
  // Cuts each line after its percentage and the space that follows it.
  for (const auto& e : events_.events) lines.push_back(e.substr(e.find('%') + 2));
  // Exactly one save and one load were logged. The second store call logged nothing.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"* saved updateCount: 500", "* loaded updateCount: 500"}));
}

TEST_F(SyncEngineTest, UpdatedNotesAreTheReceivedItemsThatAreNotes) {
  uint32_t note = 0, trashed = 0, tag = 0;
  {
    CTran tran(store_.db());
    note = CreateNote(tran, Guid{}, u"one", 0)->uid();
    trashed = CreateNote(tran, Guid{}, u"two", 1)->uid();
    tag = CreateTag(tran, Guid{}, u"tag")->uid();
    ASSERT_TRUE(tran.Commit());
  }
  // With no received items, there are no updated notes.
  EXPECT_TRUE(engine_->UpdatedNotes().empty());
  engine_->receivedSet() = {note, tag, trashed};
  engine_->sentSet() = {tag};
  // Only the received items that are notes are returned, in received order. The tag is left out.
  EXPECT_EQ(engine_->UpdatedNotes(), (std::vector<uint32_t>{note, trashed}));
  // The sent set holds only a tag, so there are no sent notes.
  EXPECT_TRUE(engine_->SentNotes().empty());
}

}  // namespace
}  // namespace scrivora
