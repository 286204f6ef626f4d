/*
 * Checks Guid text and byte conversion. GuidToText writes the braced upper-case form. GuidFromText
 * reads braced or bracketed text and returns how many characters it used, or zero with the Guid
 * left as it was. ToBytes and FromBytes round-trip the 16-byte layout.
 */
#include "runtime/guid.h"

#include <gtest/gtest.h>

namespace scrivora {
namespace {

TEST(GuidText, ZeroGuidRoundTrips) {
  const std::u16string text = GuidToText(Guid{});
  EXPECT_EQ(text, u"{00000000-0000-0000-0000-000000000000}");
  // Starts non-zero, so IsZero afterwards shows that the parse overwrote every field.
  Guid g{1, 2, 3, {4}};
  EXPECT_EQ(GuidFromText(text, g), 38u);
  EXPECT_TRUE(g.IsZero());
}

TEST(GuidText, ReadsBothFormsAndStopsAfterTheGuid) {
  const Guid expected{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  struct Case {
    std::u16string text;
    // 38 is two braces, 32 hex digits and four dashes. The bracketed form has no fourth dash, so
    // it uses 37. Text after the closing brace is left unread.
    size_t consumed;
  } cases[] = {
      {u"{12345678-9ABC-DEF0-0123-456789ABCDEF}", 38},
      {u"{12345678-9abc-def0-0123-456789abcdef} and more", 38},
      {u"[12345678-9ABC-DEF0-0123456789ABCDEF]", 37},
  };
  for (const auto& c : cases) {
    Guid g;
    EXPECT_EQ(GuidFromText(c.text, g), c.consumed);
    EXPECT_EQ(g, expected);
  }
  EXPECT_EQ(GuidToText(expected), u"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
}

TEST(GuidText, MalformedTextConsumesNothing) {
  const std::u16string bad[] = {
      u"",
      u"12345678-9ABC-DEF0-0123-456789ABCDEF",
      u"{12345678-9ABC-DEF0-0123-456789ABCDE}",
      u"{12345678-9ABC-DEF0-0123456789ABCDEF}",   // braced form needs the fourth dash
      u"[12345678-9ABC-DEF0-0123-456789ABCDEF]",  // bracketed form has none
      u"{12345678-9ABC-DEF0-0123-456789ABCDEF",
      u"{1234567G-9ABC-DEF0-0123-456789ABCDEF}",
  };
  for (const auto& text : bad) {
    Guid g{7};
    EXPECT_EQ(GuidFromText(text, g), 0u);
    EXPECT_EQ(g.data1, 7u);  // untouched on failure
  }
}

TEST(GuidBytes, WindowsLayoutIsLittleEndian) {
  const Guid g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint8_t bytes[16];
  g.ToBytes(bytes);
  // data1 0x12345678 is stored as 78 56 34 12, data2 and data3 each swap their two bytes, and the
  // eight data4 bytes keep their order.
  const uint8_t expected[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                1,    2,    3,    4,    5,    6,    7,    8};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
  EXPECT_EQ(Guid::FromBytes(bytes), g);
}

}  // namespace
}  // namespace scrivora
