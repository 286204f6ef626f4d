// The commands of the scrivora program. Each takes the words after its name,
// writes its result to the context's output and returns the exit status;
// failures are thrown as Failure.
#ifndef SCRIVORA_TOOLS_CLI_COMMANDS_H
#define SCRIVORA_TOOLS_CLI_COMMANDS_H

#include <iosfwd>
#include <string>
#include <vector>

#include "progress.h"
#include "store.h"

namespace scrivora::cli {

struct Context {
  StoreLocation store;
  bool json = false;  // --json before the command
  Progress* progress = nullptr;
  std::ostream* out = nullptr;
  std::istream* in = nullptr;
};

using Words = std::vector<std::string>;

int RunInit(Context& context, const Words& words);
int RunNotebook(Context& context, const Words& words);
int RunTag(Context& context, const Words& words);
int RunNote(Context& context, const Words& words);
int RunList(Context& context, const Words& words);
int RunSearch(Context& context, const Words& words);
int RunStats(Context& context, const Words& words);
int RunSync(Context& context, const Words& words);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_COMMANDS_H
