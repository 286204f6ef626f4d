// The words after a command: positional arguments and the options the
// command declares. "--name value" and "--name=value" both work; "--" ends
// the options. Unknown options and missing values are usage failures.
#ifndef SCRIVORA_TOOLS_CLI_ARGS_H
#define SCRIVORA_TOOLS_CLI_ARGS_H

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora::cli {

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  bool takesValue = false;
};

class Args {
 public:
  // `usage` is the command's usage line, shown with every usage failure.
  Args(const std::vector<std::string>& words, std::initializer_list<OptionSpec> options,
       std::string usage);

  // Throws a usage failure unless there are between `min` and `max`
  // positional arguments.
  void ExpectPositional(size_t min, size_t max) const;
  const std::string& operator[](size_t index) const { return positional_.at(index); }
  size_t size() const { return positional_.size(); }

  bool Has(std::string_view option) const { return values_.count(std::string(option)) != 0; }
  std::optional<std::string> Value(std::string_view option) const;
  // Every value of a repeated option, in order.
  std::vector<std::string> Values(std::string_view option) const;
  // The option's value as a number; throws a usage failure when malformed.
  std::optional<double> Number(std::string_view option) const;

  [[noreturn]] void Fail(const std::string& message) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> values_;
  std::string usage_;
};

// A uid given on the command line; throws a usage failure when malformed.
uint32_t ParseUid(const std::string& text);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_ARGS_H
