#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "search/search_pattern.h"
#include "store/srbase.h"

// Reading a search query: the error every query fault throws, the reading
// position, and the readers of the qualifier values (patterns, Booleans,
// dates, numbers, item ids). The readers advance the position past what
// they consume and throw CSearchQueryException for a malformed value. Not
// thread-safe: a cursor belongs to one parse.
namespace scrivora {

// A query the parser cannot read: one of the fixed messages and the
// position text shown to the user (the query from the start of the offending
// item, or the notebook name that was not found).
class CSearchQueryException : public std::exception {
 public:
  CSearchQueryException(const char* message, std::u16string position)
      : message_(message), position_(std::move(position)) {}
  const char* what() const noexcept override { return message_; }
  const char* message() const { return message_; }
  const std::u16string& position() const { return position_; }

 private:
  const char* message_;  // a string literal
  std::u16string position_;
};

// The messages of CSearchQueryException.
namespace query_error {
inline constexpr const char* kClosingQuote = "Closing quote is missing";
inline constexpr const char* kEmptyPattern = "Empty search pattern";
inline constexpr const char* kUnrecognizedItem =
    "Can't recognize query item. It should be word or quoted pattern";
inline constexpr const char* kSpaceExpected = "Space expected to separate search query items";
inline constexpr const char* kUnknownQualifier = "Unknown or misspelled expression qualifier name";
inline constexpr const char* kAnyTooLate =
    "Expression 'any:' is expected before actual search items";
inline constexpr const char* kNotebookNegated = "Notebook specification can't be negated";
inline constexpr const char* kNotebookTooLate =
    "Notebook specification should precede any search items";
inline constexpr const char* kNotebookPrefix = "Notebook should be specified by full name";
inline constexpr const char* kNoNotebook = "There is no notebook with this name";
inline constexpr const char* kCantCreate = "Can't create expression";
inline constexpr const char* kNotImplemented = "Expression not implemented";
inline constexpr const char* kBadBoolean =
    "Illegal Boolean value. Should be 'true', 'false' or '*'";
inline constexpr const char* kBadDate = "Invalid date specification";
inline constexpr const char* kDateRange =
    "Value of month, day, hour, minunes or seconds is not in permitted range";
inline constexpr const char* kBadFloat = "Invalid floating value";
inline constexpr const char* kBadGuid = "Invalid GUID";
inline constexpr const char* kNoSuchGuid = "No such GUID";
}  // namespace query_error

// The reading position in a query text (which must outlive it).
struct QueryCursor {
  explicit QueryCursor(std::u16string_view query) : text(query) {}

  bool AtEnd() const { return pos >= text.size(); }
  // The current unit, 0 at the end.
  char16_t Peek(size_t ahead = 0) const {
    return pos + ahead < text.size() ? text[pos + ahead] : u'\0';
  }
  // Throws the message with the query from `item_start` on as position.
  [[noreturn]] void Fail(const char* message, size_t item_start) const {
    throw CSearchQueryException(message, std::u16string(text.substr(item_start)));
  }

  std::u16string_view text;
  size_t pos = 0;
};

// A pattern value, quoted or not, read literally or tokenized; `collapse`
// turns each run of white space inside quotes into one space (literal mode).
// The text is kept as written (not lower-cased).
void ReadPatternValue(QueryCursor& cursor, size_t item_start, bool literal, bool collapse,
                      SearchPattern& pattern);

// "true", "false" (either case) or "*".
enum class TriState : uint32_t { False = 0, True = 1, Any = 2 };
TriState ReadBooleanValue(QueryCursor& cursor, size_t item_start);

// A date value: absolute "YYYYMMDD[THHMMSS][Z]" or one of "day", "week",
// "month", "year" with an optional "-N". `bound` is the UTC day number it
// names (local times are converted with the zone's current rules; relative
// dates count from the local date of the library's clock), `text` the value
// as written.
struct DateValue {
  double bound = 0;
  std::u16string text;
};
DateValue ReadDateValue(QueryCursor& cursor, size_t item_start);

// A number value: "*" for any value, or a floating-point number as the
// C library's formatted input reads one (leading white space skipped).
struct NumberValue {
  bool any = false;
  double value = 0;
};
NumberValue ReadNumberValue(QueryCursor& cursor, size_t item_start);

// Reads a floating-point number at the start of `text` the way formatted
// input does, with '.' as decimal point whatever the locale; the units
// consumed, 0 when nothing converts.
size_t ReadDouble(std::u16string_view text, double& value);

// An item id: a decimal uid (not checked), or a GUID in braced or bracketed
// form that must name an item of the database (read on the calling thread's
// connection).
uint32_t ReadIdValue(CSRBase& database, QueryCursor& cursor, size_t item_start);

// An optional '*'.
void ReadEncryptionValue(QueryCursor& cursor);

}  // namespace scrivora
