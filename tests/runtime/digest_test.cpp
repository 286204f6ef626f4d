/*
 * Tests MD5 against known digests and parsing of 32 hex digits in either case from narrow or
 * UTF-16 text, where trailing text is ignored and short or non-hex input fails. It also checks
 * that Crc32Register can resume from a partial register.
 */
#include "runtime/digest.h"

#include <gtest/gtest.h>

#include "runtime/error_code.h"

namespace scrivora {
namespace {

TEST(Md5, KnownVectors) {
  EXPECT_EQ(DigestToText(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DigestToText(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestText, ReadsExactly32DigitsOfEitherCase) {
  Md5Digest d{};
  EXPECT_TRUE(DigestFromText(std::string_view("900150983CD24FB0D6963F7D28E17F72 tail"), d));
  EXPECT_EQ(d, Md5("abc"));
  // Cleared first, so the INVALID_PARAM below must come from the short input.
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(DigestFromText(std::u16string_view(u"900150983cd24fb0d6963f7d28e17f7"), d));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
  EXPECT_FALSE(DigestFromText(std::string_view("x00150983cd24fb0d6963f7d28e17f72"), d));
}

TEST(Crc32Register, HasNoFinalInversionAndResumes) {
  EXPECT_EQ(Crc32Register(0xFFFFFFFF, "123456789", 9), 0x340BC6D9u);
  const uint32_t half = Crc32Register(0xFFFFFFFF, "1234", 4);
  // Feeding the register from the first four bytes into the rest gives the same value as one pass
  // over all nine.
  EXPECT_EQ(Crc32Register(half, "56789", 5), 0x340BC6D9u);
}

}  // namespace
}  // namespace scrivora
