#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The bytes of an encrypted block of a note (an sr-crypt element's cipher
// text): a four-byte check header, the caller's bytes and zero padding to a
// multiple of 8, encrypted with RC2 (64 effective key bits) in ECB mode under
// the MD5 of the pass phrase. Other clients of the service read and write
// these blocks, so the cipher and the layout cannot change. Pure functions;
// thread-safe.
namespace scrivora {

// The header that marks a block that was never encrypted.
inline constexpr std::string_view kPlainBlockMark = "SRMC";

// The plain block of `bytes` (header, bytes, padding) encrypted under the
// pass phrase; its length is a multiple of 8, at least 8.
std::vector<uint8_t> EncryptBlock(std::span<const uint8_t> bytes, std::u16string_view passphrase);

// Decrypts an encrypted block into `bytes` (everything after the header,
// padding included) and tells whether the pass phrase was right. A block
// whose header is already valid is taken as not encrypted (true, no
// decryption). False with `bytes` empty (a decrypted block always leaves
// four bytes or more) for a length that is not a positive multiple of 8.
bool DecryptBlock(std::span<const uint8_t> block, std::u16string_view passphrase,
                  std::vector<uint8_t>& bytes);

}  // namespace scrivora
