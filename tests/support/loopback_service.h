#pragma once

// The reference note service on loopback and signed-in clients of it, for
// tests and benchmarks alike (no test framework here).
#include <stdlib.h>
#include <thrift/Thrift.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/note_service.h"
#include "support/temp_folder.h"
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

// Transports and clients for both stores of the service on the loopback
// port; signs in when a password is given.
inline std::unique_ptr<ServiceClient> ConnectClient(uint16_t port, const std::string& user,
                                                    const std::string& password) {
  auto c = std::make_unique<ServiceClient>();
  const auto sleeper = [raw = c.get()](std::chrono::milliseconds d) { raw->sleeps.push_back(d); };
  c->userHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", port,
                                                     std::string(srapi::kUserStorePath), "");
  c->userHttp->SetSleeper(sleeper);
  c->userHttp->open();
  c->user = std::make_unique<srapi::UserStoreClient>(MakeClientProtocol(c->userHttp));
  if (password.empty()) return c;
  c->user->authenticate(c->auth, user, password, "key", "secret");
  c->noteHttp = std::make_shared<CCurlHttpTransport>(
      "127.0.0.1", port, srapi::NoteStorePath(c->auth.user.shardId), "");
  c->noteHttp->SetSleeper(sleeper);
  c->noteHttp->open();
  c->note = std::make_unique<srapi::NoteStoreClient>(MakeClientProtocol(c->noteHttp));
  return c;
}

// The account "alice" (password "alice-pw", no upload limit) and nothing else.
inline service::ServiceConfig AliceOnly() {
  service::ServiceConfig config;
  config.accounts.push_back(service::MakeAccount("alice", "alice-pw", 1, 0));
  return config;
}

// A reference note service running in-process on an ephemeral loopback port,
// over "service.db" in a fresh temporary folder that goes away with the
// object (callers may keep their own files there too).
class LoopbackService {
 public:
  explicit LoopbackService(service::ServiceConfig config = AliceOnly(),
                           service::ServiceOptions options = {},
                           const char* folderPrefix = "scrivora-service")
      : folder_(folderPrefix), config_(std::move(config)), options_(std::move(options)) {
    options_.databasePath = folder_ / "service.db";
    Start();
  }

  // Stops the service and starts it again over the same database.
  void Restart() {
    service_.reset();
    Start();
  }

  service::CNoteService& service() { return *service_; }
  uint16_t Port() const { return service_->Port(); }
  const TempFolder& folder() const { return folder_; }

  std::unique_ptr<ServiceClient> Connect(const std::string& user = "alice",
                                         const std::string& password = "alice-pw") const {
    return ConnectClient(Port(), user, password);
  }

 private:
  void Start() {
    service_ = std::make_unique<service::CNoteService>(options_, config_);
    service_->Start();
  }

  TempFolder folder_;  // declared first: removed after the service has closed its database
  service::ServiceConfig config_;
  service::ServiceOptions options_;
  std::unique_ptr<service::CNoteService> service_;
};

}  // namespace scrivora::test
