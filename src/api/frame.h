#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

#include "store/db_exception.h"

// The failure frame every export runs its body in: no exception crosses the C
// boundary. Thread-safe (it holds no state).
namespace scrivora::api {

// The value an export's flag takes when an exception stopped it.
inline constexpr int kFailureFlag = 1;
inline constexpr int kSyncFailureFlag = 2;  // the sync family

// Writes what an exception says to the standard error stream (a database
// exception's description, as every handler of one does).
inline void ReportException(std::exception_ptr exception) noexcept {
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const CDBException& e) {
    e.Report();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception\n");
  }
}

// Runs `body`; when it throws, sets *flag (when given) to `value` and returns
// the zero of the result type. A flag is never cleared here.
template <class F, class R = std::invoke_result_t<F>>
R Frame(int* flag, F&& body, int value = kFailureFlag) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    ReportException(std::current_exception());
    if (flag) *flag = value;
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

// The frame of the sync family: the flag becomes 2.
template <class F, class R = std::invoke_result_t<F>>
R SyncFrame(int* flag, F&& body) noexcept {
  return Frame(flag, std::forward<F>(body), kSyncFailureFlag);
}

// The frame of the exports that take no flag (create, set-delegate and
// transaction functions): an exception only gives the zero result.
template <class F, class R = std::invoke_result_t<F>>
R Guarded(F&& body) noexcept {
  return Frame(nullptr, std::forward<F>(body));
}

}  // namespace scrivora::api
