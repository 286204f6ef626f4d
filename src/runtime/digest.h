#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivora {

// An MD5 digest (RFC 1321): what the content and data hash attributes hold.
using Md5Digest = std::array<uint8_t, 16>;

// MD5 of a byte range. Thread-safe.
Md5Digest Md5(const void* data, size_t length);
inline Md5Digest Md5(std::string_view bytes) { return Md5(bytes.data(), bytes.size()); }

// 32 lower-case hexadecimal digits.
std::string DigestToText(const Md5Digest& digest);
std::u16string DigestToText16(const Md5Digest& digest);

// Reads exactly 32 hexadecimal digits (either case) from the start of the
// text. False, with INVALID_PARAM in the thread's error code, for a shorter
// text or a non-hex digit.
bool DigestFromText(std::u16string_view text, Md5Digest& digest);
bool DigestFromText(std::string_view text, Md5Digest& digest);

// The CRC-32 register over a byte range without the final inversion, resumed
// from a previous register value (start with 0xFFFFFFFF).
uint32_t Crc32Register(uint32_t reg, const void* data, size_t length);

}  // namespace scrivora
