// scrivora: the command-line program over the Scrivora core. It reaches the
// store only through the public C API, exactly as a user interface would.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "progress.h"
#include "store.h"

namespace {

namespace cli = scrivora::cli;

// Printed to stdout on --help, which exits with status 0. The exit-status lines match the
// ExitStatus values.
constexpr const char* kUsage =
    "usage: scrivora [--store PATH] [--json] COMMAND ...\n"
    "\n"
    "  init                                   create the store (when missing)\n"
    "  notebook list                          notebooks with their note counts\n"
    "  notebook add NAME [--local]            the first notebook becomes the default\n"
    "  notebook rename OLD NEW | delete NAME | default NAME\n"
    "  tag list                               the tag tree\n"
    "  tag add NAME [--parent NAME] | rename OLD NEW | delete NAME\n"
    "  note add [--title T] [--notebook N] [--tag T]... [--text FILE|-] [--attach FILE]...\n"
    "           [--latitude X --longitude Y [--altitude Z]] [--created YYYY-MM-DD[THH:MM]]\n"
    "  note show UID [--content|--html]\n"
    "  note trash UID | restore UID | delete UID\n"
    "  list [--notebook N] [--tag T] [--sort title|created|updated|size] [--desc] [--trash]\n"
    "                                         --tag takes the tag's sub-tags too\n"
    "  search QUERY [--sort KEY] [--desc] [--trash]\n"
    "  stats\n"
    "  sync [--service URL] [--user NAME] [--verbose]\n"
    "                                         send and receive changes (password: a prompt\n"
    "                                         or SCRIVORA_PASSWORD; user: the login name)\n"
    "\n"
    "--store PATH   the store file (default: notes.db in the library's database folder)\n"
    "--json         JSON output for listings and show, for scripts\n"
    "Exit status: 0 done, 1 failed, 2 usage, 3 no store, 4 store in use, 5 query error,\n"
    "             6 sign-in refused, 7 service out of reach or sync stopped,\n"
    "             8 sync finished with items not synchronized, 130 sync cancelled.\n";

struct CommandEntry {
  std::string_view name;
  int (*run)(cli::Context&, const cli::Words&);
};

// Run looks these up linearly by exact name; the chosen entry gets the words after the command
// name.
constexpr CommandEntry kCommands[] = {
    {"init", cli::RunInit},   {"notebook", cli::RunNotebook}, {"tag", cli::RunTag},
    {"note", cli::RunNote},   {"list", cli::RunList},         {"search", cli::RunSearch},
    {"stats", cli::RunStats}, {"sync", cli::RunSync},
};

// The first line carries the message with its hint. The lines under it, such as a query and its
// caret, are printed without the program prefix.
void PrintFailure(const cli::Failure& failure) {
  std::fprintf(stderr, "scrivora: %s\n", failure.what());
  for (const std::string& line : failure.below()) std::fprintf(stderr, "%s\n", line.c_str());
}

int Run(int argc, char** argv) {
  cli::Context context;
  context.out = &std::cout;
  context.in = &std::cin;
  std::string storePath;
  // Global options are read up to the first word that does not start with a dash. That word is the
  // command, and every later word goes to the command, even ones like --json.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    // --help ends the run at once with the usage text, so no command is needed after it.
    if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      return cli::kExitOk;
    }
    if (word == "--json") {
      context.json = true;
    } else if (word == "--store" && i + 1 < argc) {
      storePath = argv[++i];
    } else if (word == "--store") {
      throw cli::Failure(cli::kExitUsage, "--store needs a path");
    } else if (word.starts_with("--store=")) {
      // 8 is the length of "--store=", so "--store=a.db" gives "a.db".
      storePath = word.substr(8);
    } else if (word.starts_with("-")) {
      throw cli::Failure(cli::kExitUsage, "unknown option " + std::string(word),
                         "run scrivora --help for the commands");
    } else {
      break;
    }
  }
  if (i == argc) {
    throw cli::Failure(cli::kExitUsage, "missing command", "run scrivora --help for the commands");
  }
  const std::string_view name = argv[i];
  const cli::Words words(argv + i + 1, argv + argc);
  for (const CommandEntry& command : kCommands) {
    if (command.name != name) continue;
    // The store settings are filled in only after the command is found, so an unknown command
    // never computes the default path.
    context.store.isDefault = storePath.empty();
    context.store.path = storePath.empty() ? cli::DefaultStorePath() : storePath;
    // progress lives on this stack frame and context keeps only a pointer to it. That pointer is
    // valid only while command.run runs.
    cli::Progress progress{std::string(name)};
    context.progress = &progress;
    return command.run(context, words);
  }
  throw cli::Failure(cli::kExitUsage, "unknown command \"" + std::string(name) + "\"",
                     "run scrivora --help for the commands");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    std::cout.flush();
    return status;
  } catch (const cli::Failure& failure) {
    // Flushing stdout first puts the command's normal output ahead of the failure lines on stderr
    // when both reach the same terminal.
    std::cout.flush();
    PrintFailure(failure);
    return failure.status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scrivora: %s\n", e.what());
    return cli::kExitFailed;
  }
}
