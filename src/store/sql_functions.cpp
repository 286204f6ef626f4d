/*
 * Provides SQLite SQL functions that decode the store's binary attribute values in place, and the
 * NOCASEUTF8 collation. The value readers check a minimum byte size and then read from the front
 * of the blob in host byte order. HASLINK and UIDIN search a blob holding an ascending uint32
 * array. HASTEXT matches compiled patterns and caches each one per argument for later rows.
 * RegisterSqlFunctions installs the collation first and then each entry of kFunctions on a
 * connection.
 */
#include "store/sql_functions.h"

#include <cstdint>
#include <cstring>

#include "platform/text_case.h"
#include "runtime/text.h"
#include "store/posix_regex.h"

namespace scrivora {
namespace {

// Every function reads its values in place: nothing is allocated per row.
struct Data {
  const uint8_t* bytes;
  size_t size;
};

// A NULL or empty value yields {nullptr, 0}, so every size check below rejects it before any byte
// is read.
Data ArgData(sqlite3_value* value) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(value));
  const int n = sqlite3_value_bytes(value);
  if (!p || n <= 0) return {nullptr, 0};
  return {p, static_cast<size_t>(n)};
}

// memcpy allows unaligned blob bytes and reads them in host byte order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Binary search with unsigned order in an ascending uint32 array.
bool SortedContains(const uint8_t* p, size_t count, uint32_t uid) {
  // Requires an ascending array; e.g. {3, 7, 9} and uid 7: lo 0, hi 3, mid 1 reads 7 and returns
  // true.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t v = ReadU32(p + mid * 4);
    if (v == uid) return true;
    if (v < uid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}

// E.g. "ab\0\0" (size 4) gives 2; a value of only NULs gives 0, an empty text result.
size_t TextLengthWithoutTrailingNuls(const Data& d) {
  size_t n = d.size;
  while (n > 0 && d.bytes[n - 1] == 0) --n;
  return n;
}

void ResultText(sqlite3_context* ctx, const Data& d) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because they belong to the argument value.
  sqlite3_result_text(ctx, reinterpret_cast<const char*>(d.bytes),
                      static_cast<int>(TextLengthWithoutTrailingNuls(d)), SQLITE_TRANSIENT);
}

void ResultDouble(sqlite3_context* ctx, const uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  sqlite3_result_double(ctx, v);
}

void ResultInt64(sqlite3_context* ctx, const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  sqlite3_result_int64(ctx, v);
}

// The single-type readers share their message length.
constexpr int kInvalidDataLength = 27;
constexpr char kInvalidLink[] = "Invalid LINK attribute data";
constexpr char kInvalidUInt[] = "Invalid UINT attribute data";
constexpr char kInvalidText[] = "Invalid TEXT attribute data";
constexpr char kInvalidDate[] = "Invalid DATE attribute data";
constexpr char kInvalidLong[] = "Invalid LONG attribute data";
static_assert(sizeof kInvalidLink - 1 == kInvalidDataLength);

// ATTRVAL's decoding of each value type: minimum size, error text.
struct AttrValRule {
  size_t min_size;
  const char* error;
};
// Indexed by the value type 0 LINK to 6 LONG; each minimum is the number of bytes that type's case
// reads.
constexpr AttrValRule kAttrValRules[] = {
    {4, "ATTRVAL: Invalid LINK attribute data size"},
    {4, "ATTRVAL: Invalid UINT attribute data size"},
    {1, "ATTRVAL: Invalid TEXT attribute data size"},
    {8, "ATTRVAL: Invalid DATE attribute data size"},
    {8, "ATTRVAL: Invalid BLOB attribute data size"},
    {16, "ATTRVAL: Invalid GUID attribute data size"},
    {8, "ATTRVAL: Invalid LONG attribute data size"},
};

void AttrVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Only the low four bits choose the type, e.g. 0x12 decodes as TEXT (2); types 7 to 15 set no
  // result.
  const uint32_t type = static_cast<uint32_t>(sqlite3_value_int64(argv[0])) & 0xF;
  if (type >= std::size(kAttrValRules)) return;  // not a value type: NULL
  const Data d = ArgData(argv[1]);
  const AttrValRule& rule = kAttrValRules[type];
  if (d.size < rule.min_size) {
    sqlite3_result_error(ctx, rule.error, -1);
    return;
  }
  switch (type) {
    case 0:
    case 1:
      // Only the first uint32 is returned even when the blob holds several links.
      sqlite3_result_int64(ctx, ReadU32(d.bytes));
      break;
    case 2:
      ResultText(ctx, d);
      break;
    case 3:
      ResultDouble(ctx, d.bytes);
      break;
    case 4:
    case 5:
      // BLOB and GUID are returned whole, as a copy.
      sqlite3_result_blob(ctx, d.bytes, static_cast<int>(d.size), SQLITE_TRANSIENT);
      break;
    case 6:
      ResultInt64(ctx, d.bytes);
      break;
  }
}

// Reads argument 0 as data of at least `min_size` bytes, or fails the call.
bool RequireData(sqlite3_context* ctx, sqlite3_value* arg, size_t min_size, const char* error,
                 Data& d) {
  d = ArgData(arg);
  if (d.size >= min_size) return true;
  // The fixed length works because every single-type message has 27 characters.
  sqlite3_result_error(ctx, error, kInvalidDataLength);
  return false;
}

void LinkVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (RequireData(ctx, argv[0], 4, kInvalidLink, d)) sqlite3_result_int64(ctx, ReadU32(d.bytes));
}

void UIntVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (RequireData(ctx, argv[0], 4, kInvalidUInt, d)) sqlite3_result_int64(ctx, ReadU32(d.bytes));
}

void TextVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (RequireData(ctx, argv[0], 1, kInvalidText, d)) ResultText(ctx, d);
}

void DateVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (RequireData(ctx, argv[0], 8, kInvalidDate, d)) ResultDouble(ctx, d.bytes);
}

void LongVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (RequireData(ctx, argv[0], 8, kInvalidLong, d)) ResultInt64(ctx, d.bytes);
}

void HasLink(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Data d;
  if (!RequireData(ctx, argv[0], 4, kInvalidLink, d)) return;
  // Trailing bytes beyond a multiple of four are ignored, e.g. 10 bytes give 2 uids.
  const size_t count = d.size / 4;
  // Returns the 1-based position of the first argument found, e.g. HASLINK(v, 5, 9) with only 9
  // present gives 2; 0 when none is present.
  for (int i = 1; i < argc; ++i) {
    const auto uid = static_cast<uint32_t>(sqlite3_value_int64(argv[i]));
    if (SortedContains(d.bytes, count, uid)) {
      sqlite3_result_int(ctx, i);
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

void HasFlag(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Data d;
  if (!RequireData(ctx, argv[0], 4, kInvalidUInt, d)) return;
  const auto mask = static_cast<uint32_t>(sqlite3_value_int64(argv[1]));
  // The result is the AND of value and mask, e.g. value 6 with mask 4 gives 4, nonzero when any
  // mask bit is set.
  sqlite3_result_int64(ctx, ReadU32(d.bytes) & mask);
}

void HasText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Data d;
  if (!RequireData(ctx, argv[0], 1, kInvalidText, d)) return;
  // A TEXT value is a NUL-terminated string: the subject ends at the first NUL.
  const char* text = reinterpret_cast<const char*>(d.bytes);
  // strnlen stops at the blob's end when no NUL is present.
  const size_t length = strnlen(text, d.size);
  for (int i = 1; i < argc; ++i) {
    // The auxdata cache keeps each compiled pattern per argument index, so a pattern SQLite keeps
    // for later rows compiles once.
    auto* cached = static_cast<PosixRegex*>(sqlite3_get_auxdata(ctx, i));
    PosixRegexPtr fresh;
    if (!cached) {
      const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
      // 22 is the message's length; a NULL or empty pattern fails the whole call.
      if (!pattern || !*pattern) {
        sqlite3_result_error(ctx, "Invalid REGEX argument", 22);
        return;
      }
      fresh = CompilePosixRegex(pattern);
      if (!fresh) {
        sqlite3_result_error(ctx, "Invalid REGEX syntax", -1);
        return;
      }
      cached = fresh.get();
    }
    const bool matched = PosixRegexMatches(*cached, text, length);
    // SQLite may free the expression inside this call, so it is used before.
    if (fresh) sqlite3_set_auxdata(ctx, i, fresh.release(), &FreePosixRegex);
    if (matched) {
      sqlite3_result_int(ctx, i);
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

void UidIn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto uid = static_cast<uint32_t>(sqlite3_value_int64(argv[0]));
  const Data set = ArgData(argv[1]);
  // A set shorter than 4 bytes never matches; the set must be ascending for the search.
  const bool found = set.size >= 4 && SortedContains(set.bytes, set.size / 4, uid);
  sqlite3_result_int(ctx, found ? 1 : 0);
}

int NoCaseUtf8(void*, int a_length, const void* a, int b_length, const void* b) {
  return CompareNoCaseUtf8(a, a_length, b, b_length);
}

struct FunctionEntry {
  const char* name;
  int args;  // -1: variable
  void (*fn)(sqlite3_context*, int, sqlite3_value**);
};
// -1 lets HASLINK and HASTEXT take any number of uids or patterns after the value.
constexpr FunctionEntry kFunctions[] = {
    {"ATTRVAL", 2, AttrVal},  {"LINKVAL", 1, LinkVal}, {"UINTVAL", 1, UIntVal},
    {"TEXTVAL", 1, TextVal},  {"DATEVAL", 1, DateVal}, {"LONGVAL", 1, LongVal},
    {"HASLINK", -1, HasLink}, {"HASFLAG", 2, HasFlag}, {"HASTEXT", -1, HasText},
    {"UIDIN", 2, UidIn},
};

// One UTF-8 sequence as a 16-bit value; false at an invalid sequence.
bool NextUnit(const unsigned char*& p, const unsigned char* end, char16_t& unit) {
  // ASCII bytes take the fast path without decoding.
  if (*p < 0x80) {
    unit = *p++;
    return true;
  }
  char32_t value;
  if (!DecodeUtf8Sequence(p, end, value)) return false;
  // Code points above 0xFFFF keep only their low 16 bits, e.g. 0x1F600 compares as 0xF600.
  unit = static_cast<char16_t>(value & 0xFFFF);
  return true;
}

char16_t Lower(char16_t unit) {
  // ASCII is folded here; other units go to platform::CharLower.
  if (unit < 0x80) return (unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit;
  return platform::CharLower(unit);
}

}  // namespace

int CompareNoCaseUtf8(const void* a, int a_length, const void* b, int b_length) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  // A negative length is treated as 0.
  const auto* a_end = pa + (a_length > 0 ? a_length : 0);
  const auto* b_end = pb + (b_length > 0 ? b_length : 0);
  while (pa < a_end) {
    char16_t ua, ub;
    if (!NextUnit(pa, a_end, ua)) break;  // an invalid sequence ends A
    // A still has a unit while B has ended: A sorts after.
    if (pb >= b_end) return 1;
    // An invalid sequence in B while A still has a unit also makes A sort after.
    if (!NextUnit(pb, b_end, ub)) return 1;
    const char16_t la = Lower(ua), lb = Lower(ub);
    if (la != lb) return la > lb ? 1 : -1;
  }
  // A has ended: -1 when B has bytes left (even invalid ones), else 0, e.g. "ab" against "AB"
  // gives 0 and "a" against "ab" gives -1.
  return pb < b_end ? -1 : 0;
}

int RegisterSqlFunctions(sqlite3* db, void* holder) {
  // The collation goes first; after a failure the loop stops and the later functions stay
  // unregistered.
  int rc = sqlite3_create_collation(db, "NOCASEUTF8", SQLITE_UTF8, holder, &NoCaseUtf8);
  for (const FunctionEntry& f : kFunctions) {
    if (rc != SQLITE_OK) break;
    // Only a scalar callback is given (no step or final), so each function returns one value per
    // row.
    rc = sqlite3_create_function(db, f.name, f.args, SQLITE_ANY, holder, f.fn, nullptr, nullptr);
  }
  return rc;
}

}  // namespace scrivora
