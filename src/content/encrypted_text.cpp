/*
 * Builds and opens encrypted blocks. EncryptBlock lays out header, bytes and zero padding, stamps
 * a CRC-based header over the rest, then encrypts the whole block in place with the RC2 key from
 * KeyFor. DecryptBlock takes a block whose header already checks out as plain; otherwise it
 * decrypts a copy and checks the header again.
 */
#include "content/encrypted_text.h"

#include <nettle/arctwo.h>

#include <cstdio>
#include <cstring>

#include "runtime/digest.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kCipherBlock = ARCTWO_BLOCK_SIZE;
constexpr unsigned kEffectiveKeyBits = 64;

// The header over the bytes after it: the CRC-32 register without its final
// inversion as "%X", its first four characters, zero-padded.
void CheckHeader(std::span<const uint8_t> rest, uint8_t header[kHeaderSize]) {
  // For example, a register of 0x1A2 prints "1A2" and the header becomes '1','A','2',0; a longer
  // value keeps only its first four hex digits.
  const uint32_t reg = Crc32Register(0xFFFFFFFFu, rest.data(), rest.size());
  char text[16] = {};
  std::snprintf(text, sizeof text, "%X", reg);
  std::memset(header, 0, kHeaderSize);
  std::memcpy(header, text, std::min(std::strlen(text), kHeaderSize));
}

bool HeaderValid(std::span<const uint8_t> block) {
  if (std::memcmp(block.data(), kPlainBlockMark.data(), kHeaderSize) == 0) return true;
  uint8_t expected[kHeaderSize];
  CheckHeader(block.subspan(kHeaderSize), expected);
  return std::memcmp(block.data(), expected, kHeaderSize) == 0;
}

// RC2 keyed with the MD5 of the pass phrase's UTF-8 bytes (each surrogate,
// U+FFFE and U+FFFF one "?").
arctwo_ctx KeyFor(std::u16string_view passphrase) {
  const Md5Digest key = Md5(Utf16ToUtf8(passphrase));
  arctwo_ctx ctx;
  arctwo_set_key_ekb(&ctx, key.size(), key.data(), kEffectiveKeyBits);
  return ctx;
}

}  // namespace

std::vector<uint8_t> EncryptBlock(std::span<const uint8_t> bytes, std::u16string_view passphrase) {
  // Rounded up to whole cipher blocks: 5 bytes give (4+5+7)/8*8 = 16, and no bytes still give 8.
  const size_t length =
      (kHeaderSize + bytes.size() + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  std::vector<uint8_t> block(length, 0);
  std::copy(bytes.begin(), bytes.end(), block.begin() + kHeaderSize);
  CheckHeader(std::span(block).subspan(kHeaderSize), block.data());
  arctwo_ctx ctx = KeyFor(passphrase);
  arctwo_encrypt(&ctx, block.size(), block.data(), block.data());
  return block;
}

bool DecryptBlock(std::span<const uint8_t> block, std::u16string_view passphrase,
                  std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (block.empty() || block.size() % kCipherBlock != 0) return false;
  std::vector<uint8_t> work(block.begin(), block.end());
  bool valid = HeaderValid(work);
  if (!valid) {
    arctwo_ctx ctx = KeyFor(passphrase);
    arctwo_decrypt(&ctx, work.size(), work.data(), work.data());
    valid = HeaderValid(work);
  }
  // The bytes are handed back even when the check fails, so a caller must look at the result
  // before using them.
  bytes.assign(work.begin() + kHeaderSize, work.end());
  return valid;
}

}  // namespace scrivora
