// Rules the program keeps for the names of notebooks and tags, on top of
// the store's own limits. Not thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_NAMES_H
#define SCRIVORA_TOOLS_CLI_NAMES_H

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "commands.h"
#include "store.h"

namespace scrivora::cli {

// Throws a Failure when an item among `items` other than `except` already
// has the name (ignoring ASCII case): the service keeps names unique.
void RequireFreeName(const Store& store, const std::vector<uint32_t>& items, std::string_view kind,
                     std::string_view name, uint32_t except = 0);

// One word of a command that has sub-commands ("notebook add", "tag list").
struct Subcommand {
  std::string_view name;
  int (*run)(Context& context, const Words& words);
};

// Runs the sub-command the first word names with the words after it; a
// missing or unknown one is a usage failure that lists them all.
int RunSubcommand(Context& context, const Words& words, std::string_view command,
                  std::span<const Subcommand> subcommands);

// A kind of named item the program renames alike: its word and how the
// store lists and finds them.
struct NamedKind {
  std::string_view word;  // "notebook", "tag"
  std::vector<uint32_t> (Store::*items)() const;
  uint32_t (Store::*find)(std::string_view name) const;
};

// "<kind> rename OLD NEW": the new name must be free among the kind's items.
int RenameNamed(Context& context, const Words& words, const NamedKind& kind);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_NAMES_H
