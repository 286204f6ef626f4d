#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace scrivora {

// One log file: an open UTF-8 text stream plus its path. While no file of its
// own is open, lines go to the process's standard output, so logging never
// fails its caller. Every line is flushed at once (the file is complete when
// the process dies) and passes through the secret redaction first.
// Thread-safe: one lock serialises open, close and write.
class CLogFile {
 public:
  CLogFile() = default;
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  virtual bool IsOpen() const;
  // Stores the path only.
  virtual void SetName(std::u16string_view path);
  // Opens the stored path.
  virtual bool Reopen();
  // Closes any file of its own, then opens `path` for appending and stores
  // it. False (lines keep going to standard output) when it cannot be opened.
  virtual bool Open(std::u16string_view path);
  // Closes the file; standard output becomes the stream again. The path is
  // kept.
  virtual void Close();
  // Writes the text and a line feed, then flushes. A view without data (a
  // null text) writes nothing; an empty text writes an empty line.
  virtual void WriteLine(std::u16string_view text);
  // Formats (printf rules, UTF-8 format and %s arguments; no length limit)
  // and writes the result as one WriteLine. A null format writes nothing.
  virtual void VPrintf(const char* format, va_list args);
  virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::u16string Name() const;

 private:
  bool OpenLocked();
  void CloseLocked();

  mutable std::mutex mutex_;
  std::u16string name_;
  FILE* stream_ = nullptr;  // null: standard output
  bool open_ = false;
};

// Prefix flags of a log's lines.
enum LogFmtFlags : uint32_t {
  kLogDate = 0x0001,     // "%04d/%02u/%02u"
  kLogTime = 0x0002,     // "%02u:%02u"
  kLogSeconds = 0x0004,  // with kLogTime: "%02u:%02u:%02u"
  kLogPercent = 0x0008,  // "%u%% "
  kLogSize = 0x0010,     // size of the open database file, and a blank
  kLogVerbose = 0x8000,  // verbose lines are written
};
inline constexpr uint32_t kAppLogFlags = 0x8006;
inline constexpr uint32_t kSyncLogFlags = 0x800E;

// The prefix rules a log applies to its lines. Not thread-safe to change
// while lines are written.
class CLogFmt {
 public:
  explicit CLogFmt(uint32_t flags) : flags_(flags) {}

  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  bool Verbose() const { return (flags_ & kLogVerbose) != 0; }

  // The local date and/or time by the flags followed by a blank, then the
  // percentage of done over total and a blank (kLogPercent), then the size
  // text and a blank (kLogSize).
  std::u16string Prefix(uint64_t done, uint64_t total, uint64_t size) const;

 protected:
  uint32_t flags_;
};

// printf formatting into a growing buffer (UTF-8 format and arguments), as
// UTF-16.
std::u16string FormatLogText(const char* format, va_list args);

// Local date-time "%04d/%02u/%02u %02u:%02u:%02u" and the UTC offset
// "(UTC%+02d:%02u)", as the opening and closing lines show them; UTF-8 for the
// Printf arguments.
std::string LogDateTimeText();
std::string LogTimeZoneText();

// Log kinds: the file name is "<kind>_%04u-%02u-%02u.txt" with the local date.
inline constexpr std::u16string_view kAppLogKind = u"AppLog";
inline constexpr std::u16string_view kSyncLogKind = u"SyncLog";

// Files of a kind are kept this long (by last-write time).
inline constexpr int64_t kLogKeepMilliseconds = 14LL * 86400000;

// Deletes the files "<kind>_*.txt" of the folder whose last-write time is
// earlier than now (the library's clock) minus fourteen days. Failures are
// ignored.
void PruneLogFiles(std::u16string_view folder, std::u16string_view kind);

// Opens today's file of a kind: closes what `file` has open, creates the
// folder (failure ignored), prunes old files of the kind and opens
// "<folder>/<kind>_<local date>.txt". False when the file cannot be opened.
bool OpenDailyLog(CLogFile& file, std::u16string_view folder, std::u16string_view kind);

}  // namespace scrivora
