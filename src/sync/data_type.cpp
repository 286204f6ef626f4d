/*
 * Recognises a MIME type from the leading bytes of data. The fixed signatures are tried in table
 * order, then the WAVE header with its length check. An empty view means no match. Every returned
 * view points at a string literal, so it stays valid.
 */
#include "sync/data_type.h"

#include <cstring>

namespace scrivora {

namespace {

struct Signature {
  std::string_view bytes;
  std::string_view type;
};

constexpr Signature kSignatures[] = {
    {"\xFF\xD8", "image/jpeg"},
    {"\x89PNG\r\n", "image/png"},
    {"GIF89a", "image/gif"},
    {"GIF87a", "image/gif"},
    {"RMMessage", "application/vnd.scrivora.ink"},
};

bool StartsWith(std::span<const uint8_t> data, std::string_view prefix) {
  return data.size() > prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// "RIFF", a little-endian size equal to the data length - 8, then "WAVE".
bool IsWave(std::span<const uint8_t> data) {
  if (data.size() <= 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
      std::memcmp(data.data() + 8, "WAVE", 4) != 0)
    return false;
  const uint64_t size = uint64_t{data[4]} | uint64_t{data[5]} << 8 | uint64_t{data[6]} << 16 |
                        uint64_t{data[7]} << 24;
  // For example, a 1000-byte WAVE file must declare 992 here, so a truncated or padded file is not
  // recognised.
  return size == data.size() - 8;
}

}  // namespace

std::string_view RecogniseDataType(std::span<const uint8_t> data) {
  for (const Signature& signature : kSignatures)
    if (StartsWith(data, signature.bytes)) return signature.type;
  if (IsWave(data)) return "audio/wav";
  return {};
}

}  // namespace scrivora
