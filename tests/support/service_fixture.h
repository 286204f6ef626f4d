#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "service/note_service.h"
#include "support/loopback_service.h"

namespace scrivora::test {

// Runs a reference note service in-process on an ephemeral loopback port over
// a database in a fresh temporary folder, with the accounts "alice" (no upload
// limit) and "bob" (a 4096-byte upload limit) and one advertisement. The
// service clock is `nowMs`, which tests may move.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SilenceThrift();
    service::ServiceOptions options;
    options.clock = [this] { return nowMs.load(); };
    options.tokenLifetimeMs = kTokenLifetimeMs;
    service_ = std::make_unique<LoopbackService>(Config(), options);
  }
  void TearDown() override { service_.reset(); }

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

  void RestartService() { service_->Restart(); }

  // Transports and clients for both stores; signs in when a password is given.
  std::unique_ptr<ServiceClient> Connect(const std::string& user = "alice",
                                         const std::string& password = "alice-pw") {
    return service_->Connect(user, password);
  }

  service::CNoteService& Service() { return service_->service(); }

  static constexpr int64_t kTokenLifetimeMs = 3600 * 1000;
  std::atomic<int64_t> nowMs{1'700'000'000'000};

 private:
  std::unique_ptr<LoopbackService> service_;
};

}  // namespace scrivora::test
