/*
 * Writes the daily application log through its CLogFile: Open replaces any open file with today's
 * and stamps it, Close stamps and closes, and every message goes through WriteLine.
 */
#include "runtime/app_log.h"

namespace scrivora {

CAppLog::~CAppLog() {
  // Close only when open, so no closing stamp goes to a file never opened.
  if (file_.IsOpen()) Close();
}

bool CAppLog::Open() {
  // A second Open first writes the closing line to the old file.
  if (file_.IsOpen()) Close();
  if (!OpenDailyLog(file_, folder_, kAppLogKind)) return false;
  file_.Printf("\nLog opened on %s %s\n", LogDateTimeText().c_str(), LogTimeZoneText().c_str());
  return true;
}

void CAppLog::Close() {
  file_.Printf("\nLog closed on %s %s\n", LogDateTimeText().c_str(), LogTimeZoneText().c_str());
  file_.Close();
}

void CAppLog::WriteLine(std::u16string_view text) {
  if (text.empty()) return;
  file_.WriteLine(Prefix(done_, total_, size_).append(text));
}

void CAppLog::VPrintf(const char* format, va_list args) {
  if (!format || !*format) return;
  WriteLine(FormatLogText(format, args));
}

void CAppLog::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

}  // namespace scrivora
