/*
 * Builds CDBException's description from a kind name and a message, prints it, and raises bind
 * failures from printf-style text.
 */
#include "store/db_exception.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Indexed by Kind value, so its order must match the enum.
constexpr const char* kKindNames[] = {
    "None",
    "CantGetStatement",
    "CantGetConnection",
    "CantBindParameter",
    "CantBeginTransaction",
    "CantCommitTransaction",
    "CantRollbackTransaction",
};

}  // namespace

CDBException::CDBException(uint32_t kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  // Example: kind 3 with message x gives "Database exception: CantBindParameter x".
  description_ = "Database exception: " + KindName(kind_);
  if (!message_.empty()) description_ += " " + message_;
}

std::string CDBException::KindName(uint32_t kind) {
  if (kind < std::size(kKindNames)) return kKindNames[kind];
  // Kinds past the table, such as 7, print as their number.
  return std::to_string(kind);
}

void CDBException::Report() const {
  std::fprintf(stderr, "%s\n", description_.c_str());
}

void ThrowBindFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatText(format, args);
  // va_end runs before the throw, so the argument list is always closed.
  va_end(args);
  throw CDBException(CDBException::CantBindParameter, std::move(text));
}

}  // namespace scrivora
