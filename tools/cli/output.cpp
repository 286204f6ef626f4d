/*
 * Writes the two listing forms. Table keeps rows fitted to the header's column count. Print
 * measures the widest display width of each column, lays out the cells two spaces apart and trims
 * trailing spaces. Json appends to one string. hasItems_ holds one flag per open object or array
 * to decide where commas go, and afterKey_ lets the value after a Key skip its comma. Each writer
 * calls BeforeValue first, so callers only chain calls.
 */
#include "output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace scrivora::cli {

Table::Table(std::vector<std::string> header, std::vector<size_t> rightAligned)
    : header_(std::move(header)), rightAligned_(std::move(rightAligned)) {}

void Table::Add(std::vector<std::string> row) {
  // Short rows are padded with empty cells and extra cells are dropped, so Print can index every
  // column of every row.
  row.resize(header_.size());
  for (std::string& cell : row) {
    // One row per line: line breaks in names would break the columns.
    std::replace(cell.begin(), cell.end(), '\n', ' ');
    std::replace(cell.begin(), cell.end(), '\r', ' ');
    std::replace(cell.begin(), cell.end(), '\t', ' ');
  }
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const {
  std::vector<size_t> widths(header_.size());
  for (size_t c = 0; c < header_.size(); ++c) {
    widths[c] = DisplayWidth(header_[c]);
    for (const auto& row : rows_) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // widths[c] is at least each cell's width, so the subtraction cannot underflow.
      const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
      const bool right =
          std::find(rightAligned_.begin(), rightAligned_.end(), c) != rightAligned_.end();
      if (c > 0) line += "  ";
      if (right) line += padding;
      line += row[c];
      // The left-aligned last column gets no padding, and the trim below removes spaces left by
      // empty trailing cells.
      if (!right && c + 1 < row.size()) line += padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  printRow(header_);
  for (const auto& row : rows_) printRow(row);
}

// Trace for {"a":1,"b":2}: Key "a" finds the object's flag false, so it writes no comma and sets
// the flag. The value 1 follows a key, so it skips the comma. Key "b" finds the flag set and
// writes a comma first.
void Json::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasItems_.empty()) {
    if (hasItems_.back()) text_.push_back(',');
    hasItems_.back() = true;
  }
}

Json& Json::Open(char bracket) {
  BeforeValue();
  text_.push_back(bracket);
  hasItems_.push_back(false);
  return *this;
}

Json& Json::Close(char bracket) {
  text_.push_back(bracket);
  hasItems_.pop_back();
  return *this;
}

Json& Json::BeginObject() {
  return Open('{');
}
Json& Json::EndObject() {
  return Close('}');
}
Json& Json::BeginArray() {
  return Open('[');
}
Json& Json::EndArray() {
  return Close(']');
}

Json& Json::Key(std::string_view key) {
  BeforeValue();
  text_ += JsonString(key);
  text_.push_back(':');
  afterKey_ = true;
  return *this;
}

Json& Json::String(std::string_view value) {
  BeforeValue();
  text_ += JsonString(value);
  return *this;
}

Json& Json::Number(double value) {
  // NaN and infinities have no JSON form, so they are written as null. %.15g keeps at most 15
  // significant digits.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  text_ += buffer;
  return *this;
}

Json& Json::Uint(uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

Json& Json::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

Json& Json::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

Json& Json::Strings(const std::vector<std::string>& values) {
  BeginArray();
  for (const std::string& value : values) String(value);
  return EndArray();
}

Json& Json::StringOrNull(std::string_view value) {
  return value.empty() ? Null() : String(value);
}

}  // namespace scrivora::cli
