/*
 * Builds the text of the sync engine's two exception types and, while each one is constructed,
 * copies that text into the crash report's exception slot as UTF-16. Codes without a name are
 * shown by their number.
 */
#include "sync/sync_exception.h"

#include <cstdio>

#include "platform/crash_report.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Gives nullptr for any code other than these three, so Text falls back to the number.
const char* CodeName(uint32_t code) {
  switch (code) {
    case CSyncException::Unknown:
      return "Unknown";
    case CSyncException::Cancelled:
      return "Cancelled";
    case CSyncException::Error:
      return "Error";
    default:
      return nullptr;
  }
}

template <class T>
const T& Annotated(const T& exception) {
  platform::SrCrashRepSetInfo(platform::kCrashSlotException, Utf8ToUtf16(exception.what()));
  return exception;
}

}  // namespace

// For example, Text(1, "") gives "Cancelled", Text(2, "x") gives "Error: x" and Text(7, "x") gives
// "7 x".
std::string CSyncException::Text(uint32_t code, const std::string& message) {
  if (const char* name = CodeName(code)) {
    return message.empty() ? std::string(name) : std::string(name) + ": " + message;
  }
  return std::to_string(code) + " " + message;
}

CSyncException::CSyncException(uint32_t code, std::string message)
    : std::runtime_error(Text(code, message)), code_(code), message_(std::move(message)) {
  Annotated(*this);
}

CResyncException::CResyncException(uint32_t reason)
    : std::runtime_error("Resync: reason " + std::to_string(reason)), reason_(reason) {
  Annotated(*this);
}

}  // namespace scrivora
