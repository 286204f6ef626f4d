/*
 * Implements the in-memory sync log and its file-backed variant. Each line is formatted, masked by
 * the registered log secrets, used to track the status and error text, then appended to a bounded
 * deque under the object's mutex. The changed flag is an atomic that is set outside that lock.
 * CSRSyncLog adds a daily log file whose opening and closing lines describe the database and its
 * size change, keeping the path and opening size under a second mutex.
 */
#include "runtime/sync_log.h"

#include <cstdio>

#include "platform/crash_report.h"
#include "platform/file_system.h"
#include "runtime/format.h"
#include "runtime/log_secrets.h"
#include "runtime/text.h"

namespace scrivora {

void CSyncLog::VWrite(uint32_t code, const char* format, va_list args) {
  // A null format writes nothing and leaves the status unchanged.
  if (!format) return;
  WriteText(code, FormatLogText(format, args));
}

void CSyncLog::SetStatus(uint32_t code) {
  std::lock_guard lock(mutex_);
  status_ = code;
}

void CSyncLog::Write(uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(code, format, args);
  va_end(args);
}

void CSyncLog::WriteText(uint32_t code, std::u16string_view text) {
  if (text.empty()) return;
  std::u16string line(text);
  // Masked before the lock is taken, so the secret scan does not run under the log's lock.
  RedactLogSecrets(line);
  {
    std::lock_guard lock(mutex_);
    // The error text is taken only when the code changes to the error code, so of two error lines
    // in a row, the first stays as the text.
    if (code != status_) {
      status_ = code;
      if (code == kSyncStatusError) error_text_ = line;
    }
    // A filtered line still updates the status and error text, but it returns before the changed
    // flag is set.
    if (Filter(line)) return;
    try {
      lines_.push_back(std::move(line));
    } catch (const std::bad_alloc&) {
      // The line is dropped from memory; it still reaches the file.
    }
    while (line_limit_ != 0 && lines_.size() > line_limit_) lines_.pop_front();
  }
  changed_ = true;
}

void CSyncLog::AppendToBuffer(std::vector<uint8_t>& buffer, bool clear_changed) {
  std::u16string text;
  AppendToString(text, clear_changed);
  // Each unit goes out low byte first, whatever the host's byte order: u"A" becomes 0x41 0x00.
  for (char16_t unit : text) {
    buffer.push_back(static_cast<uint8_t>(unit & 0xFF));
    buffer.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

void CSyncLog::AppendToString(std::u16string& text, bool clear_changed) {
  std::lock_guard lock(mutex_);
  for (const std::u16string& line : lines_) text.append(line).append(u"\r\n");
  if (clear_changed) changed_ = false;
}

uint32_t CSyncLog::GetStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool CSyncLog::GetErrorText(std::u16string& out, bool clear) {
  std::lock_guard lock(mutex_);
  out = error_text_;
  if (clear) error_text_.clear();
  return !out.empty();
}

void CSyncLog::Clear(uint32_t code) {
  {
    std::lock_guard lock(mutex_);
    status_ = code;
    error_text_.clear();
    lines_.clear();
  }
  changed_ = true;
}

void CSyncLog::SetChanged(bool changed) {
  changed_ = changed;
}

bool CSyncLog::GetChanged() const {
  return changed_;
}

bool CSyncLog::Filter(std::u16string_view) const {
  return false;
}

void CSyncLog::SetLineLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  line_limit_ = limit;
  while (line_limit_ != 0 && lines_.size() > line_limit_) lines_.pop_front();
}

std::u16string DriveTypeName(uint32_t type) {
  static constexpr const char16_t* kNames[] = {u"Unknown", nullptr,  u"Removable", u"Fixed",
                                               u"Remote",  u"CDROM", u"RAMDisk"};
  // Index 1 has no name, so type 1 prints as "0x0001", as does any type past the table.
  if (type < std::size(kNames) && kNames[type]) return kNames[type];
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", type);
  return Utf8ToUtf16(std::string_view(text));
}

CSRSyncLog::~CSRSyncLog() {
  if (file_.IsOpen()) CloseFile();
}

void CSRSyncLog::WriteText(uint32_t code, std::u16string_view text) {
  if (text.empty()) return;
  CSyncLog::WriteText(code, text);
  file_.WriteLine(text);
}

std::u16string CSRSyncLog::DescribeDatabase(std::u16string_view database_path) {
  std::lock_guard lock(file_mutex_);
  database_path_.assign(database_path);
  size_at_open_ = 0;
  if (database_path.empty()) return {};
  const std::string path = Utf16ToUtf8(database_path);
  platform::GetFileSize(path, size_at_open_);
  const uint32_t type = platform::GetDriveType(path);
  std::u16string volume;
  // The mount point is skipped only for a remote drive whose path starts with two slashes or two
  // backslashes; "//server/share/db" then names its volume "//".
  if (type != platform::kDriveRemote || !(path.starts_with("//") || path.starts_with("\\\\"))) {
    volume = Utf8ToUtf16(platform::MountPointOf(path));
  }
  // A network share has no mount point of its own to name: like a drive
  // letter, its first two characters tell where it lives.
  if (volume.empty()) volume.assign(database_path.substr(0, 2));
  return u"(" + SizeText(size_at_open_) + u" " + DriveTypeName(type) + u" " + volume + u")";
}

std::u16string CSRSyncLog::SizeChange() const {
  std::lock_guard lock(file_mutex_);
  if (database_path_.empty()) return {};
  uint64_t now = 0;
  platform::GetFileSize(Utf16ToUtf8(database_path_), now);
  // Example: a file opened at 1000 bytes that is now 800 gives grew false and a change of 200,
  // shown with '-'.
  const bool grew = now >= size_at_open_;
  const uint64_t change = grew ? now - size_at_open_ : size_at_open_ - now;
  return u"(" + SizeText(now) + u" " + (grew ? u'+' : u'-') + SizeText(change) + u")";
}

bool CSRSyncLog::OpenFile(std::u16string_view folder, std::u16string_view database_path) {
  // Closing first puts the old database's closing line in the old file before its fields are
  // replaced.
  if (file_.IsOpen()) CloseFile();
  const std::u16string description = DescribeDatabase(database_path);
  platform::SrCrashRepSetInfo(platform::kCrashSlotDatabase, description);
  if (!OpenDailyLog(file_, folder, kSyncLogKind)) return false;
  file_.Printf("\nLog opened on %s %s %s\n", LogDateTimeText().c_str(), LogTimeZoneText().c_str(),
               Utf16ToUtf8(description).c_str());
  return true;
}

void CSRSyncLog::CloseFile() {
  // SizeChange takes file_mutex_ itself, so the closing line is written before this method takes
  // that lock, and the fields are cleared only after the closing line has used them.
  file_.Printf("\nLog closed on %s %s %s\n", LogDateTimeText().c_str(), LogTimeZoneText().c_str(),
               Utf16ToUtf8(SizeChange()).c_str());
  file_.Close();
  std::lock_guard lock(file_mutex_);
  database_path_.clear();
  size_at_open_ = 0;
}

}  // namespace scrivora
