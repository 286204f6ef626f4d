// How the command-line program fails: one exception type carrying the exit
// status and the line (plus any detail lines) printed on stderr.
#ifndef SCRIVORA_TOOLS_CLI_FAILURE_H
#define SCRIVORA_TOOLS_CLI_FAILURE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace scrivora::cli {

// Exit statuses; README.md lists them for scripts.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,     // the store refused or the item was not found
  kExitUsage = 2,      // bad command line
  kExitNoStore = 3,    // no store at the path
  kExitStoreBusy = 4,  // another process holds the store
  kExitQuery = 5,      // the search query has an error
};

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message, std::vector<std::string> detail = {})
      : std::runtime_error(message), status_(status), detail_(std::move(detail)) {}

  int status() const { return status_; }
  const std::vector<std::string>& detail() const { return detail_; }

 private:
  int status_;
  std::vector<std::string> detail_;
};

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_FAILURE_H
