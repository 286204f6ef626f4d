#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/guid.h"

namespace scrivora {

// Bytes from the system's random source, for keys, nonces and identifiers.
// A call a signal interrupts is retried; any other failure ends the fill with
// false rather than waiting for the source to recover. Thread-safe.
bool RandomBytes(std::span<uint8_t> out);

// A source with the contract of getrandom(2): the number of bytes written
// (possibly fewer than asked), or -1 with errno set.
using RandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);

// RandomBytes over the given source (tests hand in failing ones).
bool RandomBytes(std::span<uint8_t> out, RandomSource source);

// A new random GUID (version 4, RFC 4122 variant); false when the random
// source fails.
bool NewRandomGuid(Guid& guid);

}  // namespace scrivora
