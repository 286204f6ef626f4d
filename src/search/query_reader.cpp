/*
 * Reads qualifier values from a query text at a shared QueryCursor. Each reader moves pos past
 * what it consumes and calls Fail, which throws, on a malformed value. Pattern values come quoted
 * or unquoted, either literally or tokenized so that separator runs become single spaces. Dates
 * are either absolute digit forms checked against the calendar or relative words counted back from
 * today, and both end as UTC day numbers. Numbers go through strtod_l under a fixed C locale. Ids
 * are decimal uids or GUIDs looked up in the store under its read lock.
 */
#include "search/query_reader.h"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/text_case.h"
#include "runtime/guid.h"
#include "runtime/time.h"
#include "store/item_store.h"
#include "store/rw_lock.h"

namespace scrivora {
namespace {

using namespace query_error;

bool IsAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The white space formatted input skips before a number.
bool IsScanSpace(char16_t c) {
  // Space plus the controls from tab through carriage return, the set isspace gives in the C
  // locale.
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Whether the text at the cursor starts with `word`, ignoring case.
bool StartsWithNoCase(const QueryCursor& cursor, std::u16string_view word) {
  // `word` must be lower case. Past the end Peek gives 0, which matches no letter, so a text that
  // is too short just fails.
  for (size_t i = 0; i < word.size(); ++i) {
    if (platform::CharLower(cursor.Peek(i)) != word[i]) return false;
  }
  return true;
}

// A run of punctuation and white space inside quotes (a backslash-quote
// pair belongs to the run); it ends at a word character, a closing quote or
// the end of the text.
void SkipQuotedSeparators(QueryCursor& cursor) {
  while (!cursor.AtEnd()) {
    const char16_t c = cursor.Peek();
    // A backslash-quote pair is skipped whole, so an escaped quote does not close the phrase.
    if (c == u'\\' && cursor.Peek(1) == u'"') {
      cursor.pos += 2;
      continue;
    }
    if (c == u'"' || IsQueryWordChar(c)) return;
    ++cursor.pos;
  }
}

void ReadQuoted(QueryCursor& cursor, size_t item_start, bool literal, bool collapse,
                std::u16string& text) {
  ++cursor.pos;  // the opening quote
  for (;;) {
    // A text that ends before the closing quote fails, with the query shown from the item's start.
    if (cursor.AtEnd()) cursor.Fail(kClosingQuote, item_start);
    const char16_t c = cursor.Peek();
    if (c == u'"') {
      ++cursor.pos;
      return;
    }
    // Tokenized mode keeps word units and turns each run of other units into one space: "a, b!"
    // gives 'a b '.
    if (!literal) {
      if (IsQueryWordChar(c)) {
        text += c;
        ++cursor.pos;
      } else {
        SkipQuotedSeparators(cursor);
        text += u' ';
      }
    } else if (IsQuerySpace(c)) {
      text += u' ';
      ++cursor.pos;
      while (collapse && IsQuerySpace(cursor.Peek())) ++cursor.pos;
    } else if (c == u'\\' && cursor.Peek(1) == u'"') {
      text += u'"';
      cursor.pos += 2;
    } else {
      text += c;
      ++cursor.pos;
    }
  }
}

bool EndsUnquoted(char16_t c) {
  return IsQuerySpace(c) || c == u'"' || c == u'*';
}

// Stops at white space, '"' or '*' and leaves that unit on the cursor. In tokenized mode each run
// of non-word units becomes one space, so 'a,,b' gives 'a b'.
void ReadUnquoted(QueryCursor& cursor, bool literal, std::u16string& text) {
  while (!cursor.AtEnd() && !EndsUnquoted(cursor.Peek())) {
    const char16_t c = cursor.Peek();
    if (literal || IsQueryWordChar(c)) {
      text += c;
      ++cursor.pos;
      continue;
    }
    while (!cursor.AtEnd() && !EndsUnquoted(cursor.Peek()) && !IsQueryWordChar(cursor.Peek())) {
      ++cursor.pos;
    }
    text += u' ';
  }
}

// Exactly `count` ASCII digits as a number; a missing digit is an invalid
// date.
int32_t ReadDigits(QueryCursor& cursor, size_t item_start, int count) {
  int32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const char16_t c = cursor.Peek();
    // A unit beyond the end peeks as 0 and fails too, so a short value is never read past its end.
    if (!IsAsciiDigit(c)) cursor.Fail(kBadDate, item_start);
    value = value * 10 + (c - u'0');
    ++cursor.pos;
  }
  return value;
}

double ReadAbsoluteDate(QueryCursor& cursor, size_t item_start) {
  CalendarFields f;
  // Year, month and day have fixed widths and no separators. A time needs a 'T' followed by all
  // six digits.
  f.year = ReadDigits(cursor, item_start, 4);
  f.month = ReadDigits(cursor, item_start, 2);
  f.day = ReadDigits(cursor, item_start, 2);
  if (cursor.Peek() == u'T' || cursor.Peek() == u't') {
    ++cursor.pos;
    f.hour = ReadDigits(cursor, item_start, 2);
    f.minute = ReadDigits(cursor, item_start, 2);
    f.second = ReadDigits(cursor, item_start, 2);
  }
  const bool utc = cursor.Peek() == u'Z' || cursor.Peek() == u'z';
  if (utc) ++cursor.pos;
  // The month is checked before it indexes kDaysInMonth, and && stops there when it is out of
  // range. The row comes from IsLeapYear, so day 29 of month 2 passes only in a leap year.
  const bool in_range = f.month >= 1 && f.month <= 12 && f.day >= 1 &&
                        f.day <= kDaysInMonth[IsLeapYear(f.year) ? 1 : 0][f.month] &&
                        f.hour <= 23 && f.minute <= 59 && f.second <= 59;
  if (!in_range) cursor.Fail(kDateRange, item_start);
  // With 'Z' the fields are taken as UTC; otherwise they are converted from local time.
  const double bound = utc ? DayNumberFromFields(f) : DayNumberFromLocalFields(f);
  // A local time the zone rules cannot place (before the calendar the
  // conversion knows) is out of range as well.
  if (bound == 0) cursor.Fail(kDateRange, item_start);
  return bound;
}

enum class Period { Day, Week, Month, Year };

// The start of the local day `back` periods before today, as a UTC day
// number. Counts too large for the calendar stop at its first day.
double RelativeDate(Period period, uint32_t back) {
  const CalendarFields now = NowLocalFields();
  // The local date at midnight, numbered as if it were UTC. The periods count back in local terms,
  // and the result is converted at the end.
  CalendarFields start{now.year, now.month, now.day, 0, 0, 0, 0};
  const double today = DayNumberFromFields(start);
  double local = today;
  switch (period) {
    case Period::Day:
      local = today - back;
      break;
    case Period::Week:
      // DayOfWeek moves back to the first day of the current week, then whole weeks are
      // subtracted.
      local = today - DayOfWeek(now.year, now.month, now.day) - 7.0 * back;
      break;
    case Period::Month: {
      // Months since year 0: year 10, month 3 and back 5 give 117, which is year 9, month 10, day
      // 1. Fewer than 12 means before year 1, so the calendar's first day is used.
      const int64_t months = int64_t{now.year} * 12 + (now.month - 1) - back;
      start.year = static_cast<int32_t>(months / 12);
      start.month = static_cast<int32_t>(months % 12) + 1;
      start.day = 1;
      if (months < 12) start = {1, 1, 1, 0, 0, 0, 0};
      local = DayNumberFromFields(start);
      break;
    }
    case Period::Year:
      // The year is clamped at 1 in 64-bit arithmetic, so a large count never goes below the first
      // year.
      start.year = static_cast<int32_t>(std::max<int64_t>(int64_t{now.year} - back, 1));
      start.month = start.day = 1;
      local = DayNumberFromFields(start);
      break;
  }
  // Day and week counts can fall below day 1; they stop there.
  if (local < 1) local = 1;
  CalendarFields fields;
  // When the local fields cannot be rebuilt or converted, the local day number is returned as it
  // is.
  if (!FieldsFromDayNumber(local, fields)) return local;
  const double utc = DayNumberFromLocalFields(fields);
  return utc != 0 ? utc : local;
}

double ReadRelativeDate(QueryCursor& cursor, size_t item_start) {
  static constexpr struct {
    std::u16string_view word;
    Period period;
  } kWords[] = {{u"day", Period::Day},
                {u"week", Period::Week},
                {u"month", Period::Month},
                {u"year", Period::Year}};
  for (const auto& [word, period] : kWords) {
    // Only the start is matched, and no word is a prefix of another, so the table order does not
    // matter.
    if (!StartsWithNoCase(cursor, word)) continue;
    cursor.pos += word.size();
    uint32_t back = 0;
    if (cursor.Peek() == u'-') {
      ++cursor.pos;
      if (!IsAsciiDigit(cursor.Peek())) cursor.Fail(kBadDate, item_start);
      // Any count beyond the calendar's length means its first day.
      constexpr uint32_t kMaxCount = 10000000;
      for (; IsAsciiDigit(cursor.Peek()); ++cursor.pos) {
        // Capping each step keeps back * 10 within uint32_t: the most is 10000000 * 10 + 9.
        back = std::min<uint32_t>(back * 10 + (cursor.Peek() - u'0'), kMaxCount);
      }
    }
    return RelativeDate(period, back);
  }
  // Fail does not return, so no value is needed after it.
  cursor.Fail(kBadDate, item_start);
}

// Units that may belong to a number formatted input reads (digits, signs,
// point, exponent, hexadecimal digits, "inf", "nan", "0x").
bool IsNumberUnit(char16_t c) {
  // A superset of what strtod accepts; strtod_l decides how many of the copied units convert.
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         c == u'.' || c == u'+' || c == u'-' || c == u'(' || c == u')' || c == u'_';
}

locale_t ClassicLocale() {
  // Created once on first use and kept; strtod_l with it reads '.' as the decimal point whatever
  // the current locale is.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

void ReadPatternValue(QueryCursor& cursor, size_t item_start, bool literal, bool collapse,
                      SearchPattern& pattern) {
  // The pattern is reset first, so no flag from an earlier value survives.
  pattern = SearchPattern{};
  pattern.literal = literal;
  if (cursor.Peek() == u'"') {
    pattern.quoted = true;
    ReadQuoted(cursor, item_start, literal, collapse, pattern.text);
    return;
  }
  ReadUnquoted(cursor, literal, pattern.text);
  if (cursor.Peek() == u'*') {
    ++cursor.pos;
    // '*' marks a prefix only when it follows text directly or stands alone. 'ab*' is a prefix,
    // '*' alone is a prefix with empty text, and tokenized 'ab,*' reads as 'ab ', ending in a
    // space, so it is not.
    pattern.prefix = pattern.text.empty() || pattern.text.back() != u' ';
  }
}

TriState ReadBooleanValue(QueryCursor& cursor, size_t item_start) {
  if (cursor.Peek() == u'*') {
    ++cursor.pos;
    return TriState::Any;
  }
  // Only the start is matched, ignoring case; what follows stays on the cursor.
  if (StartsWithNoCase(cursor, u"true")) {
    cursor.pos += 4;
    return TriState::True;
  }
  if (StartsWithNoCase(cursor, u"false")) {
    cursor.pos += 5;
    return TriState::False;
  }
  cursor.Fail(kBadBoolean, item_start);
}

DateValue ReadDateValue(QueryCursor& cursor, size_t item_start) {
  const size_t begin = cursor.pos;
  DateValue date;
  date.bound = IsAsciiDigit(cursor.Peek()) ? ReadAbsoluteDate(cursor, item_start)
                                           : ReadRelativeDate(cursor, item_start);
  // The value exactly as written, case included, from where reading began.
  date.text = cursor.text.substr(begin, cursor.pos - begin);
  return date;
}

size_t ReadDouble(std::u16string_view text, double& value) {
  size_t i = 0;
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  std::string ascii;
  // Only ASCII units pass IsNumberUnit, so the narrowing cast keeps each unit and ascii lines up
  // one to one with text.
  for (size_t j = i; j < text.size() && IsNumberUnit(text[j]); ++j) {
    ascii += static_cast<char>(text[j]);
  }
  if (ascii.empty()) return 0;
  char* end = nullptr;
  value = strtod_l(ascii.c_str(), &end, ClassicLocale());
  const size_t used = static_cast<size_t>(end - ascii.c_str());
  // Example: '  1.5e3x' skips 2 units, copies '1.5e3x', converts 5 of them to 1500 and returns 7.
  return used == 0 ? 0 : i + used;
}

NumberValue ReadNumberValue(QueryCursor& cursor, size_t item_start) {
  NumberValue number;
  if (cursor.Peek() == u'*') {
    ++cursor.pos;
    number.any = true;
    return number;
  }
  // Reads from the cursor to the end of the text, and the count returned advances the cursor.
  const size_t used = ReadDouble(cursor.text.substr(cursor.pos), number.value);
  if (used == 0) cursor.Fail(kBadFloat, item_start);
  cursor.pos += used;
  return number;
}

uint32_t ReadIdValue(CSRBase& database, QueryCursor& cursor, size_t item_start) {
  if (IsAsciiDigit(cursor.Peek())) {
    uint64_t uid = 0;
    for (; IsAsciiDigit(cursor.Peek()); ++cursor.pos) {
      // Saturates at UINT32_MAX in 64-bit arithmetic, so a long run of digits gives the largest
      // uid.
      uid = std::min<uint64_t>(uid * 10 + (cursor.Peek() - u'0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(uid);
  }
  Guid guid;
  // GuidFromText reports how many units it consumed, 0 when no GUID was read.
  const size_t used = GuidFromText(cursor.text.substr(cursor.pos), guid);
  if (used == 0) cursor.Fail(kBadGuid, item_start);
  cursor.pos += used;
  uint32_t uid = 0;
  // The lock and connection are taken only for the GUID lookup. The guard releases the lock when
  // Fail throws.
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  if (!item_store::UidOfGuid(*connection, guid, uid)) cursor.Fail(kNoSuchGuid, item_start);
  return uid;
}

void ReadEncryptionValue(QueryCursor& cursor) {
  // Only an optional '*' is consumed; any other text stays on the cursor.
  if (cursor.Peek() == u'*') ++cursor.pos;
}

}  // namespace scrivora
