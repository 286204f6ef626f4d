/*
 * Joins base64 text that is split by white space and decodes it with nettle, in one update call
 * followed by the final check on complete groups. Both overloads share one template.
 */
#include "runtime/base64.h"

#include <nettle/base64.h>

namespace scrivora {
namespace {

constexpr bool IsWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

template <class Char>
bool Decode(std::basic_string_view<Char> text, std::string& bytes) {
  std::string joined;
  joined.reserve(text.size());
  for (Char c : text) {
    if (IsWhite(static_cast<char16_t>(c))) continue;
    // Anything outside ASCII cannot be base64; the decoder rejects the rest.
    if (static_cast<uint32_t>(c) >= 0x80) return false;
    joined.push_back(static_cast<char>(c));
  }
  // BASE64_DECODE_LENGTH is an upper bound; length returns the real count and the resize trims to
  // it, so eight characters with two padding marks leave 4 bytes.
  bytes.assign(BASE64_DECODE_LENGTH(joined.size()), '\0');
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  size_t length = bytes.size();
  if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(bytes.data()), joined.size(),
                            joined.data()) ||
      !base64_decode_final(&ctx)) {
    // On failure the output is emptied, so no partly decoded bytes remain.
    bytes.clear();
    return false;
  }
  bytes.resize(length);
  return true;
}

}  // namespace

bool Base64DecodeRuns(std::u16string_view text, std::string& bytes) {
  return Decode(text, bytes);
}
bool Base64DecodeRuns(std::string_view text, std::string& bytes) {
  return Decode(text, bytes);
}

}  // namespace scrivora
