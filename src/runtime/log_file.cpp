/*
 * Writes log lines to a file of a given kind, one per local day, with standard output as the
 * fallback stream, and builds the line prefixes and date texts the logs show. Each public CLogFile
 * method takes the one mutex and calls the Locked helpers, which assume it is held. OpenDailyLog
 * combines the pieces: it closes the old file, prunes files of the kind older than fourteen days
 * and opens the file named after today's local date.
 */
#include "runtime/log_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "runtime/format.h"
#include "runtime/log_secrets.h"
#include "runtime/paths.h"
#include "runtime/text.h"
#include "runtime/time.h"

namespace scrivora {

CLogFile::~CLogFile() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

bool CLogFile::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void CLogFile::SetName(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  name_.assign(path);
}

bool CLogFile::Reopen() {
  std::lock_guard lock(mutex_);
  return OpenLocked();
}

bool CLogFile::Open(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  name_.assign(path);
  return OpenLocked();
}

void CLogFile::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

bool CLogFile::OpenLocked() {
  // The stream already open is closed first, so a reopen never leaks a FILE; if the new open
  // fails, lines go back to standard output.
  CloseLocked();
  // "a+e" appends, and the C library's e flag makes the stream close-on-exec, so child processes
  // do not inherit the log.
  FILE* stream = std::fopen(Utf16ToUtf8(name_).c_str(), "a+e");
  if (!stream) return false;
  stream_ = stream;
  open_ = true;
  return true;
}

void CLogFile::CloseLocked() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  open_ = false;
}

void CLogFile::WriteLine(std::u16string_view text) {
  if (!text.data()) return;
  // Redaction and conversion run before the lock is taken, so only the write and the flush are
  // serialised.
  std::u16string line(text);
  RedactLogSecrets(line);
  std::string bytes = Utf16ToUtf8(line);
  bytes.push_back('\n');
  std::lock_guard lock(mutex_);
  FILE* stream = stream_ ? stream_ : stdout;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void CLogFile::VPrintf(const char* format, va_list args) {
  if (!format) return;
  WriteLine(FormatLogText(format, args));
}

void CLogFile::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

std::u16string CLogFile::Name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::u16string CLogFmt::Prefix(uint64_t done, uint64_t total, uint64_t size) const {
  // Only the date and time bits select the time text, and seconds count only together with
  // kLogTime: kAppLogFlags 0x8006 sets time and seconds, and kSyncLogFlags 0x800E adds the
  // percentage.
  uint32_t when = flags_ & (kLogDate | kLogTime);
  if ((flags_ & kLogTime) && (flags_ & kLogSeconds)) when |= kDateTimeSeconds;
  std::u16string prefix = when ? LocalDateTimeText(when) + u" " : std::u16string();
  if (flags_ & kLogPercent) prefix += PercentageText(done, total) + u" ";
  if (flags_ & kLogSize) prefix += SizeText(size) + u" ";
  return prefix;
}

std::u16string FormatLogText(const char* format, va_list args) {
  return Utf8ToUtf16(VFormatText(format, args));
}

std::string LogDateTimeText() {
  return Utf16ToUtf8(LocalDateTimeText(kDateTimeDate | kDateTimeTime | kDateTimeSeconds));
}

std::string LogTimeZoneText() {
  return Utf16ToUtf8(TimeZoneText());
}

void PruneLogFiles(std::u16string_view folder, std::u16string_view kind) {
  const std::string dir = Utf16ToUtf8(folder);
  // A file last written fifteen days ago is older than this limit and is removed; one written
  // thirteen days ago stays.
  const int64_t limit = platform::NowUnixMilliseconds() - kLogKeepMilliseconds;
  for (const platform::FolderEntry& entry :
       platform::ListFiles(dir, Utf16ToUtf8(kind) + "_", ".txt")) {
    // The result of std::remove is not checked, so a file that cannot be deleted stays and the
    // loop goes on.
    if (entry.last_write_ms < limit) std::remove((dir + "/" + entry.name).c_str());
  }
}

bool OpenDailyLog(CLogFile& file, std::u16string_view folder, std::u16string_view kind) {
  // Closing first means that when the new open fails, lines go to standard output rather than to
  // the previous day's file.
  file.Close();
  const std::u16string dir = WithSeparator(folder);
  platform::CreateDirectories(Utf16ToUtf8(dir));
  PruneLogFiles(dir, kind);
  const CalendarFields today = NowLocalFields();
  // %04u and %02u pad with zeros, so month 3 and day 9 give "-03-09".
  char date[48];
  std::snprintf(date, sizeof date, "_%04u-%02u-%02u.txt", static_cast<unsigned>(today.year),
                static_cast<unsigned>(today.month), static_cast<unsigned>(today.day));
  return file.Open(dir + std::u16string(kind) + Utf8ToUtf16(std::string_view(date)));
}

}  // namespace scrivora
