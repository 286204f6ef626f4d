#include "platform/text_case.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <memory>

namespace scrivora::platform {
namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The POSIX locale's collation orders all capitals before all small letters
// (a primary difference), which would defeat a case-insensitive comparison;
// it stands for "no locale chosen", so the English rules take its place.
const char* CollationLocale() {
  const char* locale = uloc_getDefault();
  if (!locale || std::strncmp(locale, "en_US_POSIX", 11) == 0) return "en_US";
  return locale;
}

CollatorPtr OpenCollator() {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(CollationLocale(), &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator.reset(ucol_open("", &status));
  }
  if (collator) ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return collator;
}

UCollator* ThreadCollator() {
  thread_local CollatorPtr collator = OpenCollator();
  return collator.get();
}

}  // namespace

char16_t CharLower(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const UChar32 lower = u_tolower(unit);
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : unit;
}

void CharLowerInPlace(std::u16string& text) {
  for (char16_t& c : text) c = CharLower(c);
}

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  CharLowerInPlace(out);
  return out;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  UCollator* collator = ThreadCollator();
  if (!collator) {  // no collation data at all: fall back to lower-cased units
    const std::u16string la = ToLower(a), lb = ToLower(b);
    return la.compare(lb) < 0 ? -1 : la == lb ? 0 : 1;
  }
  const UCollationResult r = ucol_strcoll(
      collator, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
      reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_EQUAL ? 0 : 1;
}

}  // namespace scrivora::platform
