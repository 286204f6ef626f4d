#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace scrivora {

// A sorted set of uids as the one BLOB that UIDIN tests against: the uint32
// values in memory order. The span views the vector; keep it alive.
inline std::span<const uint8_t> UidSetBytes(const std::vector<uint32_t>& sorted) {
  return {reinterpret_cast<const uint8_t*>(sorted.data()), sorted.size() * sizeof(uint32_t)};
}

}  // namespace scrivora
