/*
 * Wraps the C API's failure reporting for the program. FailInLibrary throws the generic store
 * failure, and TakeUids copies a uid array and then frees it. Transaction::Commit turns the error
 * record into a Failure, and CommitFailureReason shortens that record's text into the message.
 */
#include "library.h"

namespace scrivora::cli {

void FailInLibrary(const char* function) {
  throw Failure(kExitFailed, std::string("the library failed in ") + function +
                                 " (see the log folder for details)");
}

std::vector<uint32_t> TakeUids(uint32_t* array, uint32_t count) {
  std::vector<uint32_t> uids;
  if (array) uids.assign(array, array + count);
  CoTaskMemFree(array);
  return uids;
}

Transaction::Transaction(SR_DATABASE* database) : tran_(AutoTranCreateInstance(database)) {
  if (!tran_) throw Failure(kExitFailed, "cannot start a unit of work on the store");
}

void Transaction::Commit() {
  SR_ERROR_RECORD result{};
  AutoTranCommit(tran_, &result);
  Bstr text;
  *text.out() = result.text;
  if (result.code != 0) throw Failure(kExitFailed, CommitFailureReason(text.utf8()));
}

std::string CommitFailureReason(const std::string& text) {
  constexpr std::string_view kErrorPart = ", error: \"";
  const size_t at = text.find(kErrorPart);
  // The quoted reason is cut out only when the text ends with a closing quote. For ‘Transaction
  // commit failed: Note, error: "too long"’ the result is: too long.
  if (at != std::string::npos && text.size() > at + kErrorPart.size() && text.back() == '"') {
    return text.substr(at + kErrorPart.size(), text.size() - at - kErrorPart.size() - 1);
  }
  constexpr std::string_view kPrefix = "Transaction commit failed: ";
  if (text.starts_with(kPrefix)) {
    return "the store refused the change (" + text.substr(kPrefix.size()) + ")";
  }
  return text.empty() ? "the store refused the change" : text;
}

}  // namespace scrivora::cli
