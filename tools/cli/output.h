// The two output forms of every listing: aligned columns for people and
// JSON for scripts. Not thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_OUTPUT_H
#define SCRIVORA_TOOLS_CLI_OUTPUT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora::cli {

// Rows of text cells printed under a header, each column as wide as its
// widest cell; the last column is not padded. Columns named in
// `rightAligned` (by index) are aligned to the right (numbers).
class Table {
 public:
  explicit Table(std::vector<std::string> header, std::vector<size_t> rightAligned = {});
  void Add(std::vector<std::string> row);
  void Print(std::ostream& out) const;
  size_t rows() const { return rows_.size(); }

 private:
  std::vector<std::string> header_;
  std::vector<size_t> rightAligned_;
  std::vector<std::vector<std::string>> rows_;
};

// A compact JSON text built value by value; commas are placed for the
// caller. Nesting is the caller's to balance.
class Json {
 public:
  Json& BeginObject();
  Json& EndObject();
  Json& BeginArray();
  Json& EndArray();
  Json& Key(std::string_view key);
  Json& String(std::string_view value);
  Json& Number(double value);
  Json& Uint(uint64_t value);
  Json& Bool(bool value);
  Json& Null();
  // Strings as an array.
  Json& Strings(const std::vector<std::string>& values);
  // Empty text as null, otherwise a string.
  Json& StringOrNull(std::string_view value);

  const std::string& text() const { return text_; }

 private:
  void BeforeValue();
  Json& Open(char bracket);
  Json& Close(char bracket);

  std::string text_;
  std::vector<bool> hasItems_;
  bool afterKey_ = false;
};

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_OUTPUT_H
