/*
 * Turns a captured failure into the user's log line and error status. It rethrows the failure and
 * matches it against the service's three exceptions, the Thrift errors and sync exceptions. User
 * errors are told apart by their error code and parameter. Protocol errors get their kind named,
 * and transport errors take their status from their kind. A cancellation, or any exception that
 * matches none of these, gives no result.
 */
#include "sync/sync_failure.h"

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "sync/srapi_text.h"
#include "sync/srapi_types.h"
#include "sync/sync_exception.h"

namespace scrivora {
namespace {

using apache::thrift::TException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

bool IsCredentialField(const std::string& parameter) {
  return parameter == "username" || parameter == "password";
}

SyncFailure UserFailure(const srapi::SRAPIUserException& e, std::string_view host, uint16_t port) {
  const std::string& parameter = e.parameter;
  const auto code = e.errorCode;
  // A zero code counts as a version rejection only with this parameter. Any other zero-code error
  // reaches the generic text at the end.
  if (code == 0 && parameter == "userStore.checkVersion") {
    return {"Client protocol version is incompatible with the service, please upgrade client",
            kSyncErrorVersion};
  }
  if (code == srapi::SRAPIErrorCode::DATA_REQUIRED && IsCredentialField(parameter)) {
    return {"Missing " + parameter, kSyncErrorAccount};
  }
  if (code == srapi::SRAPIErrorCode::INVALID_AUTH && IsCredentialField(parameter)) {
    std::string line = "Invalid " + parameter + ", host: " + std::string(host);
    // The port is added only when it is non-zero. With host "h" and port 443 the line ends "host:
    // h:443"; with port 0 it ends "host: h".
    if (port != 0) line += ":" + std::to_string(port);
    return {line, kSyncErrorAccount};
  }
  if (code == srapi::SRAPIErrorCode::PERMISSION_DENIED && parameter == "User.active") {
    return {"User account is deactivated, host: " + std::string(host), kSyncErrorAccount};
  }
  if (code == srapi::SRAPIErrorCode::QUOTA_REACHED) {
    return {"Operation denied due to user upload limit", kSyncErrorQuota};
  }
  return {srapi::ExceptionText(e), kSyncErrorOther};
}

std::string ProtocolKindName(int kind) {
  static constexpr const char* kNames[] = {"UNKNOWN",    "INVALID_DATA", "NEGATIVE_SIZE",
                                           "SIZE_LIMIT", "BAD_VERSION",  "NOT_IMPLEMENTED"};
  // Kinds 0 to 5 are named from the table, so 4 gives "BAD_VERSION". Any other kind, negative ones
  // included, gives its number, so 9 gives "type: 9".
  if (kind >= 0 && kind < static_cast<int>(std::size(kNames))) return kNames[kind];
  return "type: " + std::to_string(kind);
}

uint32_t TransportStatus(int kind) {
  switch (kind) {
    case TTransportException::TIMED_OUT:
      return kSyncErrorTimedOut;
    case TTransportException::END_OF_FILE:
      return kSyncErrorEndOfFile;
    case TTransportException::BAD_ARGS:
      return kSyncErrorNetwork;
    case TTransportException::INTERRUPTED:
    case TTransportException::CORRUPTED_DATA:
      return kSyncErrorService;
    default:
      return kSyncErrorOther;
  }
}

}  // namespace

std::optional<SyncFailure> DescribeSyncFailure(const std::exception_ptr& failure,
                                               std::string_view host, uint16_t port) {
  // The protocol and transport handlers come before TException because both derive from it. In the
  // other order, TException would catch them first.
  try {
    std::rethrow_exception(failure);
  } catch (const srapi::SRAPIUserException& e) {
    return UserFailure(e, host, port);
  } catch (const srapi::SRAPISystemException& e) {
    return SyncFailure{srapi::ExceptionText(e), kSyncErrorService};
  } catch (const srapi::SRAPINotFoundException& e) {
    return SyncFailure{srapi::ExceptionText(e), kSyncErrorService};
  } catch (const TProtocolException& e) {
    return SyncFailure{"TProtocolException: " + ProtocolKindName(e.getType()), kSyncErrorService};
  } catch (const TTransportException& e) {
    const std::string text = e.what();
    // Text that has a space is used as it is. A single word such as "X" becomes
    // "TTransportException: X".
    const std::string line =
        text.find(' ') != std::string::npos ? text : "TTransportException: " + text;
    return SyncFailure{line, TransportStatus(e.getType())};
  } catch (const TException& e) {
    return SyncFailure{std::string("TException: ") + e.what(), kSyncErrorService};
  } catch (const CSyncException& e) {
    // A cancellation gives no result, so nothing is reported for it.
    if (e.code() == CSyncException::Cancelled) return std::nullopt;
    return SyncFailure{std::string("SyncException: ") + e.what(), kSyncErrorOther};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace scrivora
