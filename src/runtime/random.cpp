/*
 * Fills byte buffers from a getrandom-style source, looping over short reads, and builds version-4
 * GUIDs from sixteen such bytes.
 */
#include "runtime/random.h"

#include <sys/random.h>

#include <cerrno>

namespace scrivora {

bool RandomBytes(std::span<uint8_t> out) {
  return RandomBytes(out, &getrandom);
}

bool RandomBytes(std::span<uint8_t> out, RandomSource source) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = source(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // A source that writes nothing would never finish.
    if (got <= 0) return false;
    // Short reads are normal; the loop asks only for the bytes still missing.
    filled += static_cast<size_t>(got);
  }
  return true;
}

bool NewRandomGuid(Guid& guid) {
  uint8_t bytes[16] = {};
  if (!RandomBytes(bytes)) return false;
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (Data3 high nibble)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  guid = Guid::FromBytes(bytes);
  return true;
}

}  // namespace scrivora
