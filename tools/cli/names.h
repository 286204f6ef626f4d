// Rules the program keeps for the names of notebooks and tags, on top of
// the store's own limits. Not thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_NAMES_H
#define SCRIVORA_TOOLS_CLI_NAMES_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "store.h"

namespace scrivora::cli {

// Throws a Failure when an item among `items` other than `except` already
// has the name (ignoring ASCII case): the service keeps names unique.
void RequireFreeName(const Store& store, const std::vector<uint32_t>& items, std::string_view kind,
                     std::string_view name, uint32_t except = 0);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_NAMES_H
