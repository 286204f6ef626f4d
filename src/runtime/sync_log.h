#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log_file.h"

namespace scrivora {

// The status code of a sync log line that reports an error.
inline constexpr uint32_t kSyncStatusError = 10;
// The in-memory sync log keeps this many lines (0 would mean no limit).
inline constexpr size_t kSyncLogLineLimit = 1000;

// The in-memory sync log: the last 1000 lines the sync engine reported, the
// status code of the last line, the error text (the first error line after a
// line of another code) and a changed flag the user interface polls. Lines
// live as long as the object. Thread-safe: one lock guards lines, status and
// error text; the changed flag is set after the lock is released.
class CSyncLog {
 public:
  CSyncLog() = default;
  virtual ~CSyncLog() = default;
  CSyncLog(const CSyncLog&) = delete;
  CSyncLog& operator=(const CSyncLog&) = delete;

  // Formats (printf rules, UTF-8), then WriteText.
  virtual void VWrite(uint32_t code, const char* format, va_list args);
  virtual void SetStatus(uint32_t code);
  virtual void Write(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Records one line under `code`; a null or empty text is ignored.
  virtual void WriteText(uint32_t code, std::u16string_view text);
  // Appends every line as UTF-16 (little-endian) bytes followed by CR LF;
  // clears the changed flag when asked.
  virtual void AppendToBuffer(std::vector<uint8_t>& buffer, bool clear_changed);
  // The same into a wide string.
  virtual void AppendToString(std::u16string& text, bool clear_changed);
  virtual uint32_t GetStatus() const;
  // Copies the error text, empties it when asked; true when it was not empty.
  virtual bool GetErrorText(std::u16string& out, bool clear);
  // Sets the status code, empties the error text and the lines, sets the
  // changed flag.
  virtual void Clear(uint32_t code);
  virtual void SetChanged(bool changed);
  virtual bool GetChanged() const;
  // Lines for which this returns true are kept out of memory; none are.
  virtual bool Filter(std::u16string_view text) const;

  void SetLineLimit(size_t limit);

 protected:
  mutable std::mutex mutex_;

 private:
  std::deque<std::u16string> lines_;
  uint32_t status_ = 0;
  std::u16string error_text_;
  size_t line_limit_ = kSyncLogLineLimit;
  std::atomic<bool> changed_{false};
};

// The sync log with its file "SyncLog_<local date>.txt", which follows the
// open database: OpenFile when a database has opened, CloseFile when it
// closes. The opening line describes the database ("(<size> <drive type>
// <volume>)"), the closing line tells how much its file grew or shrank.
// Every line written also reaches the file. Thread-safe.
class CSRSyncLog : public CSyncLog {
 public:
  CSRSyncLog() = default;
  ~CSRSyncLog() override;

  void WriteText(uint32_t code, std::u16string_view text) override;

  // Closes an open file (with its closing line), then opens today's file in
  // `folder` and writes "Log opened on <date-time> <UTC offset>
  // <description>". The description is also handed to the crash-report slot
  // of the database. False when the file cannot be opened (lines then go to
  // standard output).
  bool OpenFile(std::u16string_view folder, std::u16string_view database_path);
  // Writes "Log closed on <date-time> <UTC offset> <size change>" and closes.
  void CloseFile();

  CLogFile& File() { return file_; }

  // "(%s %s %s)": the file's size text, the drive type name and the volume
  // (the mount point of the file system, or the first two characters of a
  // network path). Remembers the size for the closing line; empty (and
  // nothing remembered) for an empty path.
  std::u16string DescribeDatabase(std::u16string_view database_path);
  // "(%s %c%s)": the current size text, '+' or '-' and the size text of the
  // change since the description; empty when no database was described.
  std::u16string SizeChange() const;

 private:
  CLogFile file_;
  mutable std::mutex file_mutex_;  // guards the database fields below
  std::u16string database_path_;
  uint64_t size_at_open_ = 0;
};

// The name of a drive type: "Unknown", "Removable", "Fixed", "Remote",
// "CDROM", "RAMDisk", else "0x%04X".
std::u16string DriveTypeName(uint32_t type);

}  // namespace scrivora
