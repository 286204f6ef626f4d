#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace scrivora {

// The store's exception for failures that leave the database in doubt: a
// statement that cannot be prepared, a connection that cannot be had, a
// parameter that cannot be bound, a transaction that cannot begin, commit or
// roll back. Ordinary failures return false with the thread's error code.
class CDBException : public std::exception {
 public:
  enum Kind : uint32_t {
    None = 0,
    CantGetStatement = 1,
    CantGetConnection = 2,
    CantBindParameter = 3,
    CantBeginTransaction = 4,
    CantCommitTransaction = 5,
    CantRollbackTransaction = 6,
  };

  CDBException(uint32_t kind, std::string message);

  uint32_t kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Database exception: <kind> <message>" (no message: just the kind).
  const std::string& Description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // Writes the description to the standard error stream, as every handler does.
  void Report() const;

  // "CantGetStatement", …; a kind outside the table prints as its number.
  static std::string KindName(uint32_t kind);

 private:
  uint32_t kind_;
  std::string message_;
  std::string description_;
};

// Throws CantBindParameter with the text of the value that could not be bound.
[[noreturn]] void ThrowBindFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scrivora
