// How the command-line program fails: one exception type carrying the exit
// status and the one line printed on stderr (with a hint in parentheses),
// plus the lines under it that show a query's error.
#ifndef SCRIVORA_TOOLS_CLI_FAILURE_H
#define SCRIVORA_TOOLS_CLI_FAILURE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace scrivora::cli {

// Exit statuses; README.md lists them for scripts.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,       // the store refused or the item was not found
  kExitUsage = 2,        // bad command line
  kExitNoStore = 3,      // no store at the path
  kExitStoreBusy = 4,    // another process holds the store
  kExitQuery = 5,        // the search query has an error
  kExitSignIn = 6,       // the service refused the sign-in (user name, password)
  kExitService = 7,      // the service is out of reach, or the sync run stopped on an error
  kExitUnsynced = 8,     // the sync finished, but the service refused some items
  kExitCancelled = 130,  // the sync was stopped with Ctrl-C
};

class Failure : public std::runtime_error {
 public:
  // `hint` (how to go on) ends the line in parentheses; `below` are printed
  // under it as they are.
  Failure(int status, const std::string& message, const std::string& hint = {},
          std::vector<std::string> below = {})
      : std::runtime_error(hint.empty() ? message : message + " (" + hint + ")"),
        status_(status),
        below_(std::move(below)) {}

  int status() const { return status_; }
  const std::vector<std::string>& below() const { return below_; }

 private:
  int status_;
  std::vector<std::string> below_;
};

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_FAILURE_H
