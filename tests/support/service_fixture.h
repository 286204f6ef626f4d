#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "service/note_service.h"
#include "sync/NoteStore.h"
#include "sync/UserStore.h"
#include "sync/bounded_protocol.h"
#include "sync/http_transport.h"
#include "sync/srapi_text.h"

namespace scrivora::test {

// Thrift's diagnostics (connection resets the tests cause on purpose) stay quiet.
inline void SilenceThrift() {
  apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
}

// A signed-in client of the service: both stores over their own HTTP
// transports, as the sync service object builds them.
struct ServiceClient {
  std::shared_ptr<CCurlHttpTransport> userHttp;
  std::shared_ptr<CCurlHttpTransport> noteHttp;
  std::unique_ptr<srapi::UserStoreClient> user;
  std::unique_ptr<srapi::NoteStoreClient> note;
  srapi::AuthenticationResult auth;
  std::vector<std::chrono::milliseconds> sleeps;  // retry delays, recorded instead of slept

  const std::string& token() const { return auth.authenticationToken; }
};

// Runs a reference note service in-process on an ephemeral loopback port over
// a database in a fresh temporary folder, with the accounts "alice" (no upload
// limit) and "bob" (a 4096-byte upload limit) and one advertisement. The
// service clock is `nowMs`, which tests may move.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SilenceThrift();
    char pattern[] = "/tmp/scrivora-service-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    StartService();
  }
  void TearDown() override {
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  static service::ServiceConfig Config() {
    service::ServiceConfig config;
    config.accounts.push_back(service::MakeAccount("alice", "alice-pw", 1, 0));
    config.accounts.push_back(service::MakeAccount("bob", "bob-pw", 3, 4096));
    srapi::Ad ad;
    ad.__set_id(7);
    ad.__set_advertiserName("Paper Co");
    ad.__set_imageUrl("http://127.0.0.1/ad.png");
    config.ads.push_back(ad);
    return config;
  }

  void StartService() {
    service::ServiceOptions options;
    options.databasePath = dir_ + "/service.db";
    options.clock = [this] { return nowMs.load(); };
    options.tokenLifetimeMs = kTokenLifetimeMs;
    service_ = std::make_unique<service::CNoteService>(options, Config());
    service_->Start();
  }
  void RestartService() {
    service_.reset();
    StartService();
  }

  // Transports and clients for both stores; signs in when a password is given.
  std::unique_ptr<ServiceClient> Connect(const std::string& user = "alice",
                                         const std::string& password = "alice-pw") {
    auto c = std::make_unique<ServiceClient>();
    const auto sleeper = [raw = c.get()](std::chrono::milliseconds d) { raw->sleeps.push_back(d); };
    c->userHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", service_->Port(),
                                                       std::string(srapi::kUserStorePath), "");
    c->userHttp->SetSleeper(sleeper);
    c->userHttp->open();
    c->user = std::make_unique<srapi::UserStoreClient>(MakeClientProtocol(c->userHttp));
    if (password.empty()) return c;
    c->user->authenticate(c->auth, user, password, "key", "secret");
    c->noteHttp = std::make_shared<CCurlHttpTransport>(
        "127.0.0.1", service_->Port(), srapi::NoteStorePath(c->auth.user.shardId), "");
    c->noteHttp->SetSleeper(sleeper);
    c->noteHttp->open();
    c->note = std::make_unique<srapi::NoteStoreClient>(MakeClientProtocol(c->noteHttp));
    return c;
  }

  service::CNoteService& Service() { return *service_; }

  static constexpr int64_t kTokenLifetimeMs = 3600 * 1000;
  std::atomic<int64_t> nowMs{1'700'000'000'000};

 private:
  std::string dir_;
  std::unique_ptr<service::CNoteService> service_;
};

}  // namespace scrivora::test
