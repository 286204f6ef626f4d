/*
 * Computes MD5 with nettle and CRC-32 with zlib, and converts digests to and from hexadecimal
 * text. Parse serves both string types, leaving the caller's digest unchanged on failure and
 * recording INVALID_PARAM through Fail.
 */
#include "runtime/digest.h"

#include <nettle/md5.h>
#include <zlib.h>

#include "runtime/error_code.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <typename Char>
bool Parse(std::basic_string_view<Char> text, Md5Digest& digest) {
  // A longer text is accepted; anything after the 32nd character is ignored.
  if (text.size() < 32) return Fail(ErrorCode::INVALID_PARAM);
  Md5Digest out;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexDigitValue(static_cast<char32_t>(text[2 * i]));
    const int lo = HexDigitValue(static_cast<char32_t>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return Fail(ErrorCode::INVALID_PARAM);
    // The high digit comes first: "a5" gives 10 << 4 | 5 = 0xA5.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Assigned only after all 16 bytes parsed, so a bad digit leaves the digest untouched.
  digest = out;
  return true;
}

}  // namespace

Md5Digest Md5(const void* data, size_t length) {
  md5_ctx ctx;
  md5_init(&ctx);
  // A zero length skips the update, so data is never read for an empty range.
  if (length) md5_update(&ctx, length, static_cast<const uint8_t*>(data));
  Md5Digest out;
  md5_digest(&ctx, MD5_DIGEST_SIZE, out.data());
  return out;
}

std::string DigestToText(const Md5Digest& digest) {
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::u16string DigestToText16(const Md5Digest& digest) {
  return AsciiToUtf16(DigestToText(digest));
}

bool DigestFromText(std::u16string_view text, Md5Digest& digest) { return Parse(text, digest); }
bool DigestFromText(std::string_view text, Md5Digest& digest) { return Parse(text, digest); }

uint32_t Crc32Register(uint32_t reg, const void* data, size_t length) {
  // zlib inverts the register on entry and exit itself; inverting around the call turns that into
  // a raw register carried from call to call. A starting reg of 0xFFFFFFFF reaches zlib as 0, its
  // own starting value.
  uLong crc = crc32((~static_cast<uLong>(reg)) & 0xFFFFFFFFUL, static_cast<const Bytef*>(data),
                    static_cast<uInt>(length));
  return static_cast<uint32_t>(~crc);
}

}  // namespace scrivora
