#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/log_file.h"

namespace scrivora {

// The application log: "AppLog_<local date>.txt" in the log folder, one line
// per message starting with the local time with seconds and a blank. Opening
// writes "Log opened on <date-time> <UTC offset>", closing (and destroying an
// open log) "Log closed on ...". Thread-safe (the file serialises lines).
class CAppLog : public CLogFmt {
 public:
  explicit CAppLog(std::u16string folder) : CLogFmt(kAppLogFlags), folder_(std::move(folder)) {}
  virtual ~CAppLog();
  CAppLog(const CAppLog&) = delete;
  CAppLog& operator=(const CAppLog&) = delete;

  // Opens today's file (pruning old ones) and writes the opening line. False
  // when the file cannot be opened: lines then go to standard output.
  virtual bool Open();
  // Writes the closing line and closes the file.
  virtual void Close();
  // One line: the prefix, then the text. A null or empty text writes nothing.
  virtual void WriteLine(std::u16string_view text);
  // Formats the message (printf rules, UTF-8) and writes it as one line; a
  // null or empty format writes nothing.
  virtual void VPrintf(const char* format, va_list args);
  virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  CLogFile& File() { return file_; }
  const std::u16string& Folder() const { return folder_; }

 private:
  std::u16string folder_;
  CLogFile file_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  uint64_t size_ = 0;
};

}  // namespace scrivora
