// Ownership and error conventions of the C API, wrapped for the program:
// system strings, task-allocator arrays, the error flag and units of work.
// Not thread-safe; the program calls the library from its main thread only.
#ifndef SCRIVORA_TOOLS_CLI_LIBRARY_H
#define SCRIVORA_TOOLS_CLI_LIBRARY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "failure.h"
#include "scrivora/scrivora.h"
#include "text.h"

namespace scrivora::cli {

// A system string the library hands out; freed with SysFreeString.
class Bstr {
 public:
  Bstr() = default;
  // Takes ownership of a string a function returned.
  explicit Bstr(SR_BSTR owned) : text_(owned) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  SR_BSTR* out() { return &text_; }
  std::string utf8() const {
    return text_ ? Utf8(std::u16string_view(text_, SysStringLen(text_))) : std::string();
  }

 private:
  SR_BSTR text_ = nullptr;
};

// A block from the task allocator; freed with CoTaskMemFree.
template <class T>
class TaskBlock {
 public:
  TaskBlock() = default;
  ~TaskBlock() { CoTaskMemFree(block_); }
  TaskBlock(const TaskBlock&) = delete;
  TaskBlock& operator=(const TaskBlock&) = delete;

  T** out() { return &block_; }
  T* get() const { return block_; }

 private:
  T* block_ = nullptr;
};

// A NUL-terminated UTF-16 copy of UTF-8 text, for text in.
class WideText {
 public:
  explicit WideText(std::string_view utf8) : text_(Utf16(utf8)) {}
  operator const SR_WCHAR*() const { return text_.c_str(); }

 private:
  std::u16string text_;
};

[[noreturn]] void FailInLibrary(const char* function);

// Calls an export that takes the error flag as its last argument and turns
// a raised flag into a Failure naming the export.
template <class R, class... P, class... A>
R Checked(const char* name, R(SR_CALL* function)(P...), A&&... args) {
  int flag = 0;
  if constexpr (std::is_void_v<R>) {
    function(std::forward<A>(args)..., &flag);
    if (flag != 0) FailInLibrary(name);
  } else {
    R result = function(std::forward<A>(args)..., &flag);
    if (flag != 0) FailInLibrary(name);
    return result;
  }
}
#define SR_CHECKED(function, ...) ::scrivora::cli::Checked(#function, function, __VA_ARGS__)

// The uids of a task-allocator array the library handed out (which is freed).
std::vector<uint32_t> TakeUids(uint32_t* array, uint32_t count);

// A unit of work on an open database. Changes recorded in it reach the store
// at Commit; destroying it uncommitted drops them.
class Transaction {
 public:
  explicit Transaction(SR_DATABASE* database);
  ~Transaction() { AutoTranDeleteInstance(tran_); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  SR_TRAN* get() const { return tran_; }
  // Throws a Failure with the store's reason (a limit message, for one) when
  // the commit fails.
  void Commit();

 private:
  SR_TRAN* tran_;
};

// The reason inside the text AutoTranCommit reports
// ("Transaction commit failed: NAME, error: "reason"").
std::string CommitFailureReason(const std::string& text);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_LIBRARY_H
