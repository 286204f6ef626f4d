#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace scrivora {

// The MIME type of resource or image data recognised from its first bytes
// (JPEG, PNG, GIF, ink, WAVE); empty when no signature matches. A signature
// counts only when the data is longer than it.
std::string_view RecogniseDataType(std::span<const uint8_t> data);

}  // namespace scrivora
