// The advertisement refresh of sync runs against the reference service on
// loopback, with the advertisement images served by a scripted loopback
// server and the library's clock moved by the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/rw_lock.h"
#include "store/tran.h"
#include "support/scripted_http_server.h"
#include "support/sync_fixture.h"
#include "support/temp_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace scrivora {
namespace {

using test::ScriptedHttpServer;

// Milliseconds in one day. The tests move the library's clock by this step or close to it, and
// NowDays divides by it.
constexpr int64_t kDayMs = 86'400'000;
const std::string kPng = "\x89PNG\r\n\x1a\n-image-";  // 15 bytes
// When sent inside an advertisement, these bytes are stored with type image/gif, so the type comes
// from the content.
const std::string kGif = "GIF89a-picture";
const std::string kJpeg = "\xFF\xD8\xFF\xE0-photo";

// A WAVE file: "RIFF", the length after these 8 bytes, "WAVE", a chunk.
std::string Wave() {
  // The four dots are placeholders. The loop below overwrites them with the length.
  std::string wave = "RIFF....WAVEfmt -sound-";
  // The length counts what follows the first 8 bytes. The string has 23 characters, so size is 15.
  const uint32_t size = static_cast<uint32_t>(wave.size() - 8);
  // Writes size into bytes 4 to 7, least significant byte first. For 15 this gives 15, 0, 0, 0.
  for (int i = 0; i < 4; ++i) wave[4 + i] = static_cast<char>(size >> (8 * i));
  return wave;
}

// An advertisement as the store holds it.
struct StoredAd {
  std::u16string name;
  // Each of these stays 0xFFFFFFFF when StoredAds finds no such attribute, so a missing value can
  // be told from a stored 0.
  uint32_t id = 0, width = 0, height = 0, seconds = 0, impressionTime = 0, impressionCount = 0;
  // A missing text field reads as "-", and a missing image reads as empty.
  std::string advertiser, destination, imageUrl, imageType, image;
  double score = 0;
};

class SyncAdsTest : public test::SyncFixture<> {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    // Every test starts with the service answering an empty set. Tests that need advertisements
    // set them before Run.
    Service().Backend().SetAds({});
  }

  // Clears the recorded lines and errors first, so that StatusOf and errors see only this run. By
  // default only the advertisement step runs.
  bool Run(uint32_t flags = kSyncAdsOnly) {
    events_.ClearLines();
    events_.errors.clear();
    return engine_->Sync("alice", "alice-pw", flags);
  }
  // Counts getAds calls over the whole test, not just the last run.
  uint64_t AdRequests() { return Service().CallCount("getAds"); }
  // Converts the test clock from milliseconds since the Unix epoch to the day-based dates the
  // store keeps, so it can be compared with LastRefresh. For example, 43,200,000 ms gives
  // kUnixEpochDayNumber + 0.5.
  double NowDays() const { return static_cast<double>(localNow_) / kDayMs + kUnixEpochDayNumber; }
  // Just over a day (the refresh interval) goes by.
  void AdvanceADay() { localNow_ += kDayMs + 1000; }

  std::string ImageUrl(const std::string& path) const {
    // Addresses point at the scripted image server on loopback, using whatever port it listens on.
    return "http://127.0.0.1:" + std::to_string(images_.port()) + path;
  }
  // An advertisement with every field; its image at `path` of the image
  // server, or carried in the advertisement when the path is empty.
  static srapi::Ad Ad(int32_t id, const std::string& url, const std::string& image = "") {
    srapi::Ad ad;
    ad.__set_id(id);
    ad.__set_width(120);
    ad.__set_height(60);
    ad.__set_advertiserName("Paper Co");
    ad.__set_destinationUrl("https://paper.example/");
    ad.__set_displaySeconds(10);
    ad.__set_score(0.5);
    // An address or image left empty stays unset, rather than being set to an empty value.
    if (!url.empty()) ad.__set_imageUrl(url);
    if (!image.empty()) ad.__set_image(image);
    return ad;
  }
  void ServeImage(const std::string& type, const std::string& bytes,
                  const std::string& status = "HTTP/1.1 200 OK") {
    // Adds one reply with the given content type and, by default, a 200 status. A test pushes one
    // reply for each image it expects to be fetched, in fetch order.
    ScriptedHttpServer::Reply reply = ScriptedHttpServer::WithType(type, bytes);
    reply.statusLine = status;
    images_.Push(reply);
  }

  std::vector<StoredAd> StoredAds() {
    return Read([&](CTran& tran) {
      std::vector<StoredAd> ads;
      // An absent attribute reads as 0xFFFFFFFF, which shows that an attribute was never written,
      // as opposed to set to 0.
      const auto uintOf = [&](const CItem& item, Wk field) {
        const CAttr* attr = item.Find(db().aid(field), kUIntAfl);
        return attr ? attr->GetUInt() : 0xFFFFFFFFu;
      };
      // An absent text attribute reads as "-".
      const auto textOf = [&](const CItem& item, Wk field) {
        const CAttr* attr = item.Find(db().aid(field), kTextAfl);
        return attr ? std::string(attr->GetTextUtf8()) : std::string("-");
      };
      // Ads come in the order ListMembers gives them, and the tests check them by index in that
      // order.
      for (uint32_t uid : ListMembers(tran, Wk::ADS)) {
        const CItem* item = tran.GetItem(uid);
        StoredAd ad;
        GetName(*item, ad.name);
        ad.id = uintOf(*item, Wk::AD_ID);
        ad.width = uintOf(*item, Wk::AD_WIDTH);
        ad.height = uintOf(*item, Wk::AD_HEIGHT);
        ad.seconds = uintOf(*item, Wk::AD_DISPLAYSECONDS);
        ad.impressionTime = uintOf(*item, Wk::AD_IMPRESSIONTIME);
        ad.impressionCount = uintOf(*item, Wk::AD_IMPRESSIONCOUNT);
        ad.advertiser = textOf(*item, Wk::AD_ADVERTISERNAME);
        ad.destination = textOf(*item, Wk::AD_DESTINATIONURL);
        ad.imageUrl = textOf(*item, Wk::AD_IMAGEURL);
        ad.imageType = textOf(*item, Wk::AD_IMAGETYPE);
        // The blob is copied only when present, otherwise the image stays empty.
        if (const CAttr* image = item->Find(db().aid(Wk::AD_IMAGEDATA), kBlobAfl)) {
          ad.image.assign(reinterpret_cast<const char*>(image->bytes().data()), image->size());
        }
        GetScore(tran, *item, ad.score);
        ads.push_back(ad);
      }
      return ads;
    });
  }
  // ADS_LASTSYNCTIME, 0 when there is none.
  double LastRefresh() {
    return Read([&](CTran& tran) {
      // The refresh time is kept on the base item. A result of 0 means no refresh has been
      // recorded.
      const CItem* base = tran.GetItem(db().aid(Wk::BASE_ITEM));
      const CAttr* attr = base->Find(db().aid(Wk::ADS_LASTSYNCTIME), kDateAfl);
      return attr ? attr->GetDate() : 0.0;
    });
  }
  // What the user interface does as it shows the advertisements.
  void CountImpressions(uint32_t time, uint32_t count) {
    // One transaction writes both impression attributes on every stored ad, then commits. A failed
    // ASSERT returns from this helper before the commit.
    CTran tran(db());
    for (uint32_t uid : ListMembers(tran, Wk::ADS)) {
      CItem* item = tran.GetItem(uid);
      ASSERT_TRUE(tran.SetUInt(*item, db().aid(Wk::AD_IMPRESSIONTIME), time));
      ASSERT_TRUE(tran.SetUInt(*item, db().aid(Wk::AD_IMPRESSIONCOUNT), count));
    }
    ASSERT_TRUE(tran.Commit());
  }
  std::vector<uint32_t> StoredIds() {
    std::vector<uint32_t> ids;
    for (const StoredAd& ad : StoredAds()) ids.push_back(ad.id);
    return ids;
  }
  // The lines of the last run with their status, for failure messages.
  std::string Lines() const {
    std::vector<std::pair<uint32_t, std::string>> lines;
    // Pairs each line with the status at the same index, so statuses must hold at least as many
    // entries as lines.
    for (size_t i = 0; i < events_.lines.size(); ++i) {
      lines.emplace_back(events_.statuses[i], events_.lines[i]);
    }
    return ::testing::PrintToString(lines);
  }

  // Starts at the fixture's nowMs and moves only when a test changes it. It is declared before
  // clock_ so it is initialized before the clock that reads it is installed.
  std::atomic<int64_t> localNow_{nowMs.load()};
  // For the fixture's lifetime, the library's clock returns localNow_, so the refresh-interval
  // checks follow the test's steps.
  platform::ScopedClock clock_{[this] { return localNow_.load(); }};
  // Answers image requests with the replies queued by ServeImage.
  ScriptedHttpServer images_;
};

TEST_F(SyncAdsTest, RefreshedOncePerDayReportingImpressionsAndReusingUnchangedImages) {
  // Ad 1 is fetched by address and ad 2 is carried inline. The first run stores both and records
  // the refresh time.
  Service().Backend().SetAds({Ad(1, ImageUrl("/one.png")), Ad(2, "", kGif)});
  ServeImage("image/png", kPng);
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), 1u);
  // The step's heading line is logged with status 3.
  EXPECT_EQ(events_.StatusOf("Synchronizing ads"), 3u);
  // Nothing is stored yet, so no impressions are reported.
  EXPECT_TRUE(events_.StatusOf("Reporting 0 ads, language: \"en\"")) << Lines();
  EXPECT_TRUE(events_.StatusOf("Retrieving 2 ads"));
  EXPECT_TRUE(events_.StatusOf("* ad id=1 size=(120x60) advertiserName=\"Paper Co\" imageUrl=\"" +
                               ImageUrl("/one.png") +
                               "\" image/png 15B destinationUrl=\"https://paper.example/\" "
                               "displaySeconds=10 score=0.500000"))
      << Lines();
  EXPECT_EQ(images_.received().back().Header("User-Agent"), "Test client");
  // With nothing stored, the impressions field is left unset rather than sent empty.
  EXPECT_FALSE(Service().Backend().LastAdParameters().__isset.impressions);
  EXPECT_EQ(Service().Backend().LastAdParameters().clientLanguage, "en");
  EXPECT_NE(events_.finishedKinds & kSyncKindAdvertisement, 0u);
  EXPECT_NEAR(LastRefresh(), NowDays(), 1e-6);

  const std::vector<StoredAd> first = StoredAds();
  ASSERT_EQ(first.size(), 2u);
  const StoredAd& one = first[0];
  // The stored name combines the id and the advertiser name as shown.
  EXPECT_EQ(one.name, u"ad.id=1 [Paper Co]");
  EXPECT_EQ(std::tie(one.id, one.width, one.height, one.seconds), std::tuple(1u, 120u, 60u, 10u));
  EXPECT_EQ(
      std::tie(one.advertiser, one.destination, one.imageUrl, one.imageType, one.image),
      std::tuple("Paper Co", "https://paper.example/", ImageUrl("/one.png"), "image/png", kPng));
  EXPECT_EQ(one.score, 0.5);
  // Carried in the advertisement, its type recognised from its first bytes.
  EXPECT_EQ(std::tie(first[1].id, first[1].imageType, first[1].image, first[1].imageUrl),
            std::tuple(2u, "image/gif", kGif, "-"));

  // Both stored ads get impression time 40 and count 3, which the next refresh reports.
  CountImpressions(40, 3);
  // The clock is now just under a day past the refresh, so the run makes no getAds request and
  // logs no heading.
  localNow_ += kDayMs - 1000;
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), 1u);
  EXPECT_FALSE(events_.StatusOf("Synchronizing ads"));

  // A day after the refresh: the impressions are reported, the unchanged
  // image address is not fetched again, the new one is.
  localNow_ += 2000;
  // The 2000 ms above put the clock one second past a day after the refresh. The new set keeps ad
  // 1 with its address and adds ad 3.
  Service().Backend().SetAds({Ad(1, ImageUrl("/one.png")), Ad(3, ImageUrl("/three.jpg"))});
  ServeImage("image/jpeg", kJpeg);
  // Remembers how many image requests were made so far, to show that only /three.jpg is fetched
  // next.
  const size_t fetched = images_.received().size();
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), 2u);
  // Ad 1 matches a stored ad by both id and address, so its stored image is reused instead of
  // requested.
  ASSERT_EQ(images_.received().size(), fetched + 1);
  EXPECT_EQ(images_.received().back().requestLine, "GET /three.jpg HTTP/1.1");
  for (const char* line :
       {"Reporting 2 ads, language: \"en\"", "* ad id=1, impression time=40 count=3",
        "* ad id=2, impression time=40 count=3"}) {
    EXPECT_TRUE(events_.StatusOf(line)) << line << Lines();
  }
  EXPECT_TRUE(
      events_.StatusOf("Reusing image for ad id=1 imageUrl=\"" + ImageUrl("/one.png") + "\""))
      << Lines();
  const srapi::AdParameters reported = Service().Backend().LastAdParameters();
  ASSERT_EQ(reported.impressions.size(), 2u);
  // The first reported entry is ad 1 with the time 40 and count 3 written by CountImpressions.
  EXPECT_EQ(std::tie(reported.impressions[0].adId, reported.impressions[0].impressionTime,
                     reported.impressions[0].impressionCount),
            std::tuple(1, 40, 3));
  const std::vector<StoredAd> second = StoredAds();
  ASSERT_EQ(second.size(), 2u);
  // The reused ad keeps its image but has no impression count attribute, read as 0xFFFFFFFF.
  EXPECT_EQ(std::tie(second[0].id, second[0].image, second[0].impressionCount),
            std::tuple(1u, kPng, 0xFFFFFFFFu));
  EXPECT_EQ(std::tie(second[1].id, second[1].image, second[1].imageType),
            std::tuple(3u, kJpeg, "image/jpeg"));
  EXPECT_NEAR(LastRefresh(), NowDays(), 1e-6);

  // Swapped addresses: each matches a stored advertisement's id or address,
  // never both, so both images are fetched.
  AdvanceADay();
  Service().Backend().SetAds({Ad(1, ImageUrl("/three.jpg")), Ad(3, ImageUrl("/one.png"))});
  // Two replies for the two fetches. Because the GIF bytes differ from both stored images, the
  // check below shows both ads took fetched images.
  ServeImage("image/gif", kGif);
  ServeImage("image/gif", kGif);
  ASSERT_TRUE(Run()) << Lines();
  // One fetch from the previous refresh plus the two here.
  EXPECT_EQ(images_.received().size(), fetched + 3);
  EXPECT_FALSE(events_.StatusOf("Reusing image")) << Lines();
  const std::vector<StoredAd> third = StoredAds();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(std::tie(third[0].id, third[0].image, third[1].id, third[1].image),
            std::tuple(1u, kGif, 3u, kGif));
}

TEST_F(SyncAdsTest, WithoutAnyUsableImageTheSetStaysAndItsImpressionsAreReset) {
  // The first run stores one inline ad, which becomes the set that is kept.
  Service().Backend().SetAds({Ad(1, "", kPng)});
  ASSERT_TRUE(Run()) << Lines();
  CountImpressions(40, 3);
  // Remembered to show that a refresh with no usable image does not move the refresh time.
  const double refreshed = LastRefresh();
  AdvanceADay();

  srapi::Ad typedBmp = Ad(7, "", kPng);
  // The declared type wins over the PNG bytes, so ad 7 is rejected as image/bmp.
  typedBmp.__set_imageMime("image/bmp");
  // Four candidates, each unusable: an audio body for ad 5, inline bytes of no known image type
  // for ad 6, a declared unsupported type for ad 7, and a 404 for ad 8.
  Service().Backend().SetAds({Ad(5, ImageUrl("/five.wav")),
                              Ad(6, "",
                                 "\x01"
                                 "AB\xFF-data"),
                              typedBmp, Ad(8, ImageUrl("/eight.png"))});
  // The replies answer the two fetched addresses in turn: the WAVE body for ad 5, then the 404
  // page for ad 8.
  ServeImage("audio/wav", Wave());
  ServeImage("text/html", "missing", "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(Run()) << Lines();
  for (const std::string& line : {
           "Unsupported image type \"audio/wav\" for ad id=5 imageUrl=\"" + ImageUrl("/five.wav") +
               "\"",
           std::string("Unsupported image type \"?AB?\" for ad id=6 imageUrl=\"\""),
           std::string("Unsupported image type \"image/bmp\" for ad id=7 imageUrl=\"\""),
           "Can't retrieve image for ad id=8 imageUrl=\"" + ImageUrl("/eight.png") +
               "\", error: HTTP request failed, code: 404",
           std::string("No valid ads retrieved, keeping the current set of 1 ads"),
       }) {
    EXPECT_TRUE(events_.StatusOf(line)) << line << Lines();
  }
  const std::vector<StoredAd> kept = StoredAds();
  ASSERT_EQ(kept.size(), 1u);
  // The old ad stays with its image, but its impression attributes are written as 0 rather than
  // removed (a missing one would read 0xFFFFFFFF).
  EXPECT_EQ(std::tie(kept[0].id, kept[0].image, kept[0].impressionTime, kept[0].impressionCount),
            std::tuple(1u, kPng, 0u, 0u));
  // The refresh time is unchanged, yet the step below still counts as finished.
  EXPECT_EQ(LastRefresh(), refreshed);
  EXPECT_NE(events_.finishedKinds & kSyncKindAdvertisement, 0u);

  // The set was not replaced: the next run asks again.
  const uint64_t requests = AdRequests();
  // Because the refresh time did not move, a run without any clock change asks the service again.
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), requests + 1);
}

TEST_F(SyncAdsTest, AnEmptyAnswerDeletesTheStoredSet) {
  // With nothing stored and an empty answer, no deletion line is logged, but the refresh time is
  // still set.
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), 1u);
  EXPECT_FALSE(events_.StatusOf("Service returned no ads")) << Lines();
  EXPECT_NEAR(LastRefresh(), NowDays(), 1e-6);

  AdvanceADay();
  Service().Backend().SetAds({Ad(1, "", kPng), Ad(2, "", kGif)});
  ASSERT_TRUE(Run()) << Lines();
  ASSERT_EQ(StoredIds(), (std::vector<uint32_t>{1, 2}));

  AdvanceADay();
  Service().Backend().SetAds({});
  // An empty answer now deletes both stored ads, logs their count, and updates the refresh time.
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_TRUE(events_.StatusOf("Service returned no ads, deleting current set of 2 ads"))
      << Lines();
  EXPECT_TRUE(StoredAds().empty());
  EXPECT_NEAR(LastRefresh(), NowDays(), 1e-6);
}

TEST_F(SyncAdsTest, SkippedByReceiveOnlyAndSendOnlyRunsAndAskedInTheServiceLanguage) {
  // Both flags leave the advertisement step out: no request is made and no heading is logged.
  for (uint32_t flags : {kSyncReceiveOnly, kSyncSendOnly}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(Run(flags)) << Lines();
    EXPECT_EQ(AdRequests(), 0u);
    EXPECT_FALSE(events_.StatusOf("Synchronizing ads")) << Lines();
  }
  // A new engine with locale fr-CA asks for advertisements and reports them with the language fr.
  MakeEngine("fr-CA");
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(AdRequests(), 1u);
  EXPECT_EQ(Service().Backend().LastAdParameters().clientLanguage, "fr");
  EXPECT_TRUE(events_.StatusOf("Reporting 0 ads, language: \"fr\"")) << Lines();
}

// Stopped after its first new advertisement, by a cancel or by a failure of
// its own, the step commits nothing: the stored set stays as it was. A
// failure ends only the step, a cancel the run.
TEST_F(SyncAdsTest, AStepStoppedHalfwayLeavesTheStoredSet) {
  // Stores ad 1 with impressions 40 and 3, the state each case must leave untouched.
  Service().Backend().SetAds({Ad(1, "", kPng)});
  ASSERT_TRUE(Run()) << Lines();
  CountImpressions(40, 3);
  const double refreshed = LastRefresh();
  struct Case {
    const char* name;
    // runSucceeds is what Run returns for the case, and status is the status the case's line must
    // carry.
    bool cancel;  // else the progress report throws
    bool runSucceeds;
    std::string line;
    uint32_t status;
  };
  // A cancel gives a failed run with "Session cancelled" at status 8. A throwing progress report
  // gives a successful run with the exception line at status 10.
  for (const Case& c : {Case{"cancelled", true, false, "Session cancelled", 8},
                        Case{"failed", false, true, "Exception: out of paper", 10}}) {
    SCOPED_TRACE(c.name);
    AdvanceADay();
    Service().Backend().SetAds({Ad(2, "", kGif), Ad(3, "", kJpeg)});
    bool armed = true;
    events_.onProgress = [&](uint32_t done, uint32_t, uint8_t* cancel) {
      // Acts once, when the step reports its first advertisement done. std::exchange clears armed,
      // so later reports pass through.
      if (done != 1 || !std::exchange(armed, false)) return;
      if (c.cancel) {
        *cancel = 1;
      } else {
        throw std::runtime_error("out of paper");
      }
    };
    EXPECT_EQ(Run(), c.runSucceeds) << Lines();
    events_.onProgress = nullptr;
    // armed being false proves the hook reached the report with done equal to 1.
    EXPECT_FALSE(armed);
    EXPECT_EQ(events_.StatusOf(c.line), c.status) << Lines();
    const std::vector<StoredAd> kept = StoredAds();
    ASSERT_EQ(kept.size(), 1u);
    // The impressions are still 40 and 3, unlike the case with no usable image, so the step wrote
    // nothing.
    EXPECT_EQ(std::tie(kept[0].id, kept[0].image, kept[0].impressionTime, kept[0].impressionCount),
              std::tuple(1u, kPng, 40u, 3u));
    EXPECT_EQ(LastRefresh(), refreshed);
  }
  // Lines are cleared at each run, so this checks that the failed case's run ended normally.
  EXPECT_TRUE(events_.StatusOf("Session terminated normally")) << Lines();
}

TEST_F(SyncAdsTest, AFailedRequestIsReportedAndTheRunGoesOn) {
  // Another client creates a notebook, so the run has something to receive besides advertisements.
  auto other = Connect();
  srapi::Notebook notebook, created;
  notebook.__set_name("Work");
  other->note->createNotebook(created, other->token(), notebook);
  Service().Backend().SetAds({Ad(1, "", kPng)});
  // The request that follows this line is the advertisements'.
  events_.onLine = [&](const std::string& line) {
    // Makes the next service request, the getAds call, fail with status 500.
    if (line == "Synchronizing ads") Service().Server().InjectFault(service::Fault::kStatus500);
  };
  // Flags 0 runs the whole exchange, not just the advertisement step.
  ASSERT_TRUE(Run(0)) << Lines();
  events_.onLine = nullptr;
  // The failure is logged at status 10 and reported once, as error 2.
  EXPECT_EQ(events_.StatusOf("TException: HTTP request failed, code: 500"), 10u) << Lines();
  EXPECT_EQ(events_.errors, std::vector<uint32_t>{2});
  // Nothing is stored, no refresh time is set, and the advertisement kind is not counted as
  // finished.
  EXPECT_TRUE(StoredAds().empty());
  EXPECT_EQ(LastRefresh(), 0.0);
  EXPECT_EQ(events_.finishedKinds & kSyncKindAdvertisement, 0u);
  // The exchange went on.
  EXPECT_EQ(Read([&](CTran& tran) { return ListMembers(tran, Wk::NOTEBOOKS).size(); }), 1u);

  // Without the fault, the next run stores the advertisement.
  ASSERT_TRUE(Run()) << Lines();
  EXPECT_EQ(StoredIds(), std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace scrivora
