#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace scrivora {

// The sync engine's own failure: a code and a message. Its text is
// "<name>: <message>" (the name alone for an empty message) for the codes
// Unknown, Cancelled and Error, "<code> <message>" for any other. Making one
// hands its text to the crash report's exception slot.
class CSyncException : public std::runtime_error {
 public:
  enum Code : uint32_t { Unknown = 0, Cancelled = 1, Error = 2 };

  CSyncException(uint32_t code, std::string message);

  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

  static std::string Text(uint32_t code, const std::string& message);

 private:
  uint32_t code_;
  std::string message_;
};

// Restarts the exchange of a run. Reasons: 1 the service changed while
// sending, 2 saved changes must be dropped, 3 a commit conflicted, 4 a
// transport fallback was made.
class CResyncException : public std::runtime_error {
 public:
  enum Reason : uint32_t {
    ServiceChanged = 1,
    DropSavedChanges = 2,
    CommitConflict = 3,
    Fallback = 4
  };

  explicit CResyncException(uint32_t reason);

  uint32_t reason() const { return reason_; }

 private:
  uint32_t reason_;
};

}  // namespace scrivora
