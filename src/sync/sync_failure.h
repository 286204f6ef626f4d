#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace scrivora {

// Error statuses the error delegate receives when a run fails.
enum SyncErrorStatus : uint32_t {
  kSyncErrorService = 2,    // service system error, not found, protocol, other Thrift
  kSyncErrorOther = 3,      // other user error, sync error, other transport failure
  kSyncErrorQuota = 5,      // upload limit reached
  kSyncErrorAccount = 6,    // missing or invalid credentials, deactivated account
  kSyncErrorTimedOut = 7,   // transport timed out
  kSyncErrorNetwork = 8,    // transport invalid arguments (network errors)
  kSyncErrorEndOfFile = 9,  // transport end of file
  kSyncErrorVersion = 10,   // client protocol version rejected
};

// What a failed run tells the user: the log line (written with status 10)
// and the error status.
struct SyncFailure {
  std::string line;  // UTF-8
  uint32_t errorStatus = kSyncErrorOther;
};

// The log line and error status of a failure: the service's three
// exceptions, Thrift protocol, transport and other errors, and sync
// exceptions other than a cancellation. Nothing for a cancellation, a
// database exception or a failure of any other kind (the run handles those
// itself). `host` and `port` name the service in the invalid-credentials
// line. Thread-safe.
std::optional<SyncFailure> DescribeSyncFailure(const std::exception_ptr& failure,
                                               std::string_view host, uint16_t port);

}  // namespace scrivora
