// Fetching new notes ahead on a connection of its own: answers come back to
// the question asked, in any order of taking, within a bounded window, and a
// failed call is reported as such.
#include "sync/note_prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/service_fixture.h"

namespace scrivora {
namespace {

class NotePrefetchTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    test::ServiceFixture::SetUp();
    device_ = Connect();
  }

  // A note made on the other device, as a download lists it: no content.
  srapi::Note NewNote(const std::string& title) {
    srapi::Note note, out;
    note.__set_title(title);
    note.__set_content("<sr-note><div>" + title + "</div></sr-note>");
    device_->note->createNote(out, device_->token(), note);
    out.__isset.content = false;
    out.content.clear();
    return out;
  }

  CNotePrefetch Prefetch() {
    auto transport = std::make_shared<CCurlHttpTransport>(
        "127.0.0.1", Service().Port(), srapi::NoteStorePath(device_->auth.user.shardId), "");
    transport->open();
    return CNotePrefetch({transport}, device_->token());
  }

  std::unique_ptr<test::ServiceClient> device_;
};

TEST_F(NotePrefetchTest, AnswersTheQuestionsAskedWithinItsWindow) {
  std::vector<srapi::Note> notes;
  for (int i = 0; i < 3; ++i) notes.push_back(NewNote("n" + std::to_string(i)));
  CNotePrefetch prefetch = Prefetch();
  const NoteFetch fetch = NoteFetchFor(notes[0]);
  ASSERT_TRUE(fetch.content);
  EXPECT_EQ(fetch.size, static_cast<uint64_t>(notes[0].contentLength));
  for (const srapi::Note& n : notes) ASSERT_TRUE(prefetch.Ask(n.guid, fetch));
  EXPECT_FALSE(prefetch.Ask(notes[0].guid, fetch)) << "asked twice";

  // Taken out of order; a question asked with other parts is not answered.
  srapi::Note got;
  double seconds = -1;
  EXPECT_EQ(prefetch.Take(notes[2].guid, fetch, got, seconds), CNotePrefetch::Outcome::Fetched);
  EXPECT_EQ(got.content, "<sr-note><div>n2</div></sr-note>");
  EXPECT_GE(seconds, 0);
  NoteFetch other = fetch;
  other.data = true;
  EXPECT_EQ(prefetch.Take(notes[0].guid, other, got, seconds), CNotePrefetch::Outcome::NotAsked);
  EXPECT_EQ(prefetch.Take(notes[0].guid, fetch, got, seconds), CNotePrefetch::Outcome::NotAsked)
      << "dropped with the mismatch";
  prefetch.Forget(notes[1].guid);
  EXPECT_EQ(prefetch.Take(notes[1].guid, fetch, got, seconds), CNotePrefetch::Outcome::NotAsked);
  EXPECT_EQ(Service().CallCount("getNote"), 3u);

  // A guid the service does not know: the call failed.
  const std::string unknown = "00000000-0000-4000-8000-000000000001";
  ASSERT_TRUE(prefetch.Ask(unknown, fetch));
  EXPECT_EQ(prefetch.Take(unknown, fetch, got, seconds), CNotePrefetch::Outcome::Failed);

  // The window: notes by count, bytes by size, nothing left to fetch.
  NoteFetch none;
  EXPECT_FALSE(prefetch.Ask("a", none));
  NoteFetch huge = fetch;
  huge.size = CNotePrefetch::kMaxBytes + 1;
  EXPECT_FALSE(prefetch.Ask("b", huge));
  prefetch.Stop();
  EXPECT_FALSE(prefetch.Ask("c", fetch)) << "stopped";
  EXPECT_GT(prefetch.BytesSent(), 0u);
  EXPECT_GT(prefetch.BytesReceived(), 0u);
}

TEST_F(NotePrefetchTest, HoldsAtMostItsWindowOfNotes) {
  CNotePrefetch prefetch = Prefetch();
  NoteFetch fetch;
  fetch.content = true;
  fetch.size = 10;
  // Unknown guids: each call fails fast, and the answers wait to be taken.
  for (size_t i = 0; i < CNotePrefetch::kMaxNotes; ++i) {
    ASSERT_TRUE(prefetch.Ask("guid-" + std::to_string(i), fetch)) << i;
  }
  EXPECT_FALSE(prefetch.Ask("one-more", fetch));
  srapi::Note got;
  double seconds = 0;
  EXPECT_EQ(prefetch.Take("guid-0", fetch, got, seconds), CNotePrefetch::Outcome::Failed);
  EXPECT_TRUE(prefetch.Ask("one-more", fetch));
}

// A question forgotten while its call is under way and asked again gets the
// answer to the new question, not the old one.
TEST_F(NotePrefetchTest, AQuestionAskedAgainGetsItsOwnAnswer) {
  srapi::Note note = NewNote("again");
  CNotePrefetch prefetch = Prefetch();
  NoteFetch withoutContent = NoteFetchFor(note);
  withoutContent.content = false;
  withoutContent.data = true;  // still a question to ask
  Service().Server().InjectFault(service::Fault::kDelay, 1, 300);
  const uint64_t before = Service().Server().RequestCount();
  ASSERT_TRUE(prefetch.Ask(note.guid, withoutContent));
  while (Service().Server().RequestCount() == before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  prefetch.Forget(note.guid);
  const NoteFetch withContent = NoteFetchFor(note);
  ASSERT_TRUE(prefetch.Ask(note.guid, withContent));
  srapi::Note got;
  double waited = 0;
  ASSERT_EQ(prefetch.Take(note.guid, withContent, got, waited), CNotePrefetch::Outcome::Fetched);
  EXPECT_EQ(got.content, "<sr-note><div>again</div></sr-note>");
  EXPECT_EQ(Service().CallCount("getNote"), 2u);
}

// A cancelled run does not wait for a slow service: stopping ends the call
// under way.
TEST_F(NotePrefetchTest, StopEndsTheCallUnderWay) {
  const srapi::Note note = NewNote("slow");
  CNotePrefetch prefetch = Prefetch();
  Service().Server().InjectFault(service::Fault::kDelay, 1, 20'000);
  const uint64_t before = Service().Server().RequestCount();
  ASSERT_TRUE(prefetch.Ask(note.guid, NoteFetchFor(note)));
  while (Service().Server().RequestCount() == before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  prefetch.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace scrivora
