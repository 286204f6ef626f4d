#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/srapi_types.h"

namespace scrivora::srapi {

// What the client announces to the service and where the two services live.
inline constexpr std::string_view kNoNameClient = "No name client; Windows";
inline constexpr std::string_view kUserStorePath = "/srapi/user";
inline constexpr std::string_view kNoteStorePathPrefix = "/srapi/note";

// "/srapi/note/" followed by the user's shard.
std::string NoteStorePath(std::string_view shardId);

// The name of a service error code ("QUOTA_REACHED"); a value outside the
// table prints as its decimal number ("0", "13"). Thread-safe.
std::string ErrorCodeName(int32_t code);

// The texts log lines and error reports make of the three service exceptions.
// An absent parameter, message, id or key prints as empty. Thread-safe.
std::string ExceptionText(const SRAPIUserException& e);
std::string ExceptionText(const SRAPISystemException& e);
std::string ExceptionText(const SRAPINotFoundException& e);

}  // namespace scrivora::srapi
