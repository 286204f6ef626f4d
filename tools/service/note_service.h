#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service/http_server.h"
#include "service/service_backend.h"
#include "service/service_config.h"

namespace scrivora::service {

// How to run a reference note service.
struct ServiceOptions {
  std::string databasePath;  // the SQLite file; created when missing
  uint16_t port = 0;         // 0: any free port on 127.0.0.1
  TlsFiles tls;              // empty: plain HTTP
  int64_t tokenLifetimeMs = 24LL * 3600 * 1000;
  ServiceClock clock = SystemClockMs;
};

// The reference note service: UserStore at "/srapi/user" and NoteStore at
// "/srapi/note/<shard>" over HTTP on 127.0.0.1, backed by a SQLite file.
// Thread-safe; stops on destruction.
class CNoteService {
 public:
  CNoteService(ServiceOptions options, ServiceConfig config);
  ~CNoteService();

  // Throws when the port cannot be bound or the database cannot be opened.
  void Start();
  void Stop();
  uint16_t Port() const { return server_->Port(); }

  CServiceBackend& Backend() { return *backend_; }
  CServiceHttpServer& Server() { return *server_; }

  // How many calls of a method ("getSyncChunk") reached the service so far
  // (also those whose reply a fault then cut off).
  uint64_t CallCount(const std::string& method) const;

 private:
  class CallCounter;
  std::shared_ptr<CallCounter> counter_;
  ServiceOptions options_;
  std::shared_ptr<CServiceBackend> backend_;
  std::unique_ptr<CServiceHttpServer> server_;
};

}  // namespace scrivora::service
