/*
 * Splits a command's words into positional arguments and option values in a single pass of the
 * constructor, checking each option against the declared specs. The accessors then read the stored
 * values. Every usage error goes through Fail, which throws a Failure carrying kExitUsage and the
 * command's usage line.
 */
#include "args.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "failure.h"

namespace scrivora::cli {

Args::Args(const std::vector<std::string>& words, std::initializer_list<OptionSpec> options,
           std::string usage)
    : usage_(std::move(usage)) {
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words without a leading "--" are positional, so "-x" and "-" are too, and after "--" every
    // word is.
    if (optionsEnded || !word.starts_with("--") || word == "-") {
      positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = word.find('=');
    // For "--limit=5", equals is 7, and a length of 5 gives "limit"; without '=' the rest of the
    // word is the name.
    const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& option : options) {
      if (option.name == name) spec = &option;
    }
    if (!spec) Fail("unknown option --" + name);
    std::vector<std::string>& values = values_[name];
    if (!spec->takesValue) {
      if (equals != std::string::npos) Fail("--" + name + " takes no value");
      // A flag stores an empty string, so Has finds it and each repetition adds one entry.
      values.emplace_back();
    } else if (equals != std::string::npos) {
      values.push_back(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // The next word is taken as the value even when it begins with "--".
      values.push_back(words[++i]);
    } else {
      Fail("--" + name + " needs a value");
    }
  }
}

void Args::ExpectPositional(size_t min, size_t max) const {
  if (positional_.size() < min) Fail("missing argument");
  if (positional_.size() > max) Fail("unexpected argument \"" + positional_[max] + "\"");
}

std::optional<std::string> Args::Value(std::string_view option) const {
  const auto it = values_.find(std::string(option));
  if (it == values_.end()) return std::nullopt;
  // When an option is repeated, the last value wins; Values returns them all.
  return it->second.back();
}

std::vector<std::string> Args::Values(std::string_view option) const {
  const auto it = values_.find(std::string(option));
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

std::optional<double> Args::Number(std::string_view option) const {
  const std::optional<std::string> text = Value(option);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  // strtod must consume the whole text; empty text, trailing characters, infinity and NaN are all
  // rejected.
  if (text->empty() || *end != '\0' || !std::isfinite(value)) {
    Fail("--" + std::string(option) + " needs a number, not \"" + *text + "\"");
  }
  return value;
}

void Args::Fail(const std::string& message) const {
  throw Failure(kExitUsage, message, "usage: " + usage_);
}

uint32_t ParseUid(const std::string& text) {
  uint32_t uid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // from_chars refuses signs and out-of-range values, the end check refuses trailing characters,
  // and zero is refused as no uid.
  if (ec != std::errc() || end != text.data() + text.size() || uid == 0) {
    throw Failure(kExitUsage, "\"" + text + "\" is not a note uid (a positive number)");
  }
  return uid;
}

}  // namespace scrivora::cli
