#pragma once

#include <cstdint>
#include <string>

namespace scrivora {

// The Windows Internet error codes the HTTP transport reports. Its retry and
// status logic is written in these codes, so the curl failures are mapped onto
// them (see http_transport.cpp) and callers can test them by name.
enum InternetError : uint32_t {
  kInternetErrorNone = 0,
  kInsufficientBuffer = 122,
  kInternetTimeout = 12002,
  kInternetInternalError = 12004,
  kInternetInvalidUrl = 12005,
  kInternetUnrecognizedScheme = 12006,
  kInternetNameNotResolved = 12007,
  kInternetOperationCancelled = 12017,
  kInternetCannotConnect = 12029,
  kInternetConnectionAborted = 12030,
  kInternetConnectionReset = 12031,
  kInternetForceRetry = 12032,
  kInternetSecCertDateInvalid = 12037,
  kInternetSecCertCnInvalid = 12038,
  kInternetInvalidCa = 12045,
  kInternetSecCertErrors = 12055,
  kHttpHeaderNotFound = 12150,
  kHttpInvalidServerResponse = 12152,
  kInternetSecurityChannelError = 12157,
  kInternetSecCertRevoked = 12170,
};

// The Internet error name without its "ERROR_" prefix ("INTERNET_TIMEOUT") for
// the 80 codes from 12001 to 12174, or nullptr. Thread-safe.
const char* InternetErrorName(uint32_t code);

// The text of an error code for failure messages: its name, else the decimal
// code. (There are no system message texts for these codes on this platform.)
std::string InternetErrorText(uint32_t code);

}  // namespace scrivora
