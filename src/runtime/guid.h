#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace scrivora {

// A GUID in the Windows memory layout (uint32, uint16, uint16, 8 bytes), as it
// is stored in the `items` table and crosses the C boundary. All zero bytes
// mean "the service has not seen this item".
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  bool IsZero() const { return *this == Guid{}; }
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;

  // The 16 stored bytes (little-endian fields, as on Windows).
  void ToBytes(uint8_t out[16]) const;
  static Guid FromBytes(const uint8_t in[16]);
};
static_assert(sizeof(Guid) == 16);

// "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}".
std::u16string GuidToText(const Guid& guid);
std::string GuidToTextUtf8(const Guid& guid);

// Reads the braced form or the bracketed form
// "[%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X]" at the start of `text`
// and returns the number of characters consumed, 0 when it is not a GUID (the
// text may go on after it).
size_t GuidFromText(std::u16string_view text, Guid& guid);
size_t GuidFromText(std::string_view text, Guid& guid);

}  // namespace scrivora
