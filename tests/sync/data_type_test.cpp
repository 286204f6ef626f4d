/*
 * Checks the byte-signature recogniser through TypeOf, which hands a string's bytes over as a
 * span; the expected type is empty wherever nothing should be recognised.
 */
#include "sync/data_type.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivora {
namespace {

std::string_view TypeOf(const std::string& bytes) {
  return RecogniseDataType({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Builds a RIFF header with a four-byte little-endian size field and the WAVE tag, padded with 'x'
// to length; Wave(12, 20) has the matching size 20 - 8.
std::string Wave(uint32_t sizeField, size_t length) {
  std::string data = "RIFF";
  for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>(sizeField >> shift);
  data += "WAVE";
  data.resize(length, 'x');
  return data;
}

TEST(DataTypeTest, SignaturesCountOnlyWhenTheDataIsLongerThanThem) {
  struct Case {
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", ""},  // no longer than the signature
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\x89PNG\r\n", ""},
      {"GIF89a;", "image/gif"},
      {"GIF87a;", "image/gif"},
      {"GIF88a;", ""},
      {"RMMessage<ink/>", "application/vnd.scrivora.ink"},
      {Wave(12, 20), "audio/wav"},
      {Wave(13, 20), ""},  // size field must be the length - 8
      {Wave(4, 12), ""},   // 12 bytes is not longer than the header
      {"plain text", ""},
      {"", ""},
  };
  // The size is printed because the bytes themselves are often unprintable.
  for (const Case& c : cases) EXPECT_EQ(TypeOf(c.bytes), c.type) << c.bytes.size() << " bytes";
}

}  // namespace
}  // namespace scrivora
