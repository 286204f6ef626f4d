/*
 * Turns service values into text: the note store path of a shard, the name of an error code from a
 * fixed table, and the log texts of the three service exceptions, each built by string
 * concatenation.
 */
#include "sync/srapi_text.h"

#include <array>

namespace scrivora::srapi {

namespace {

// Indexed by code - 1.
constexpr std::array<std::string_view, 12> kErrorCodeNames = {
    "UNKNOWN",       "BAD_DATA_FORMAT", "PERMISSION_DENIED", "INTERNAL_ERROR",
    "DATA_REQUIRED", "LIMIT_REACHED",   "QUOTA_REACHED",     "INVALID_AUTH",
    "AUTH_EXPIRED",  "DATA_CONFLICT",   "SRML_VALIDATION",   "SHARD_UNAVAILABLE",
};

}  // namespace

std::string NoteStorePath(std::string_view shardId) {
  // A shard "s1" gives "/srapi/note/s1"; an empty shard leaves the trailing slash.
  std::string path(kNoteStorePathPrefix);
  path += '/';
  path += shardId;
  return path;
}

std::string ErrorCodeName(int32_t code) {
  // Codes 1 to 12 index the table at code - 1: 8 gives "INVALID_AUTH" and 12 gives
  // "SHARD_UNAVAILABLE".
  if (code >= 1 && code <= static_cast<int32_t>(kErrorCodeNames.size())) {
    return std::string(kErrorCodeNames[code - 1]);
  }
  return std::to_string(code);
}

std::string ExceptionText(const SRAPIUserException& e) {
  return "SRAPIUserException: errorCode=" + ErrorCodeName(e.errorCode) + " parameter=\"" +
         e.parameter + "\"";
}

std::string ExceptionText(const SRAPISystemException& e) {
  return "SRAPISystemException: errorCode=" + ErrorCodeName(e.errorCode) + " message=\"" +
         e.message + "\"";
}

std::string ExceptionText(const SRAPINotFoundException& e) {
  return "SRAPINotFoundException: id=\"" + e.id + "\" key=\"" + e.key + "\"";
}

}  // namespace scrivora::srapi
