/*
 * Checks EncryptBlock and DecryptBlock against a block rebuilt step by step with nettle, zlib and
 * MD5, against a published RC2 vector, and for padding, a wrong pass phrase, a plain-marked block
 * and refused lengths. ReferenceBlock lays out a 4-byte header followed by the data, pads the
 * whole with zeros to a multiple of 8, and fills the header from a CRC of everything after it. It
 * then encrypts the whole block in place under the MD5 of the pass phrase. DecryptBlock drops the
 * 4 header bytes, so every decrypted output is the padded data without them.
 */
#include "content/encrypted_text.h"

#include <gtest/gtest.h>
#include <nettle/arctwo.h>
#include <nettle/md5.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace scrivora {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The block built step by step from the format: the header is the first four
// "%X" digits of the complemented zlib CRC-32 of the padded rest; the key is
// the MD5 of the pass phrase's UTF-8; RC2 with 64 effective bits over it all.
std::vector<uint8_t> ReferenceBlock(std::string_view data, std::string_view passphrase_utf8) {
  // Leaves room for the 4-byte header; the rounding below pads to a multiple of 8, so 5 data bytes
  // give 9, then 16.
  std::vector<uint8_t> block(4 + data.size());
  std::memcpy(block.data() + 4, data.data(), data.size());
  block.resize((block.size() + 7) / 8 * 8, 0);
  // The CRC covers everything after the header, padding included, and is complemented before
  // formatting.
  const uint32_t crc = ~static_cast<uint32_t>(crc32(0, block.data() + 4, block.size() - 4));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", crc);
  std::memset(block.data(), 0, 4);
  // "%X" writes up to eight digits with no leading zeros; only the first four are kept, and a
  // shorter text leaves zero bytes after it.
  std::memcpy(block.data(), hex, std::min<size_t>(4, std::strlen(hex)));

  uint8_t key[MD5_DIGEST_SIZE];
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, passphrase_utf8.size(),
             reinterpret_cast<const uint8_t*>(passphrase_utf8.data()));
  md5_digest(&md5, sizeof key, key);
  arctwo_ctx rc2;
  // The key is the 16-byte digest with 64 effective bits; the whole block, header included, is
  // encrypted in place as independent 8-byte blocks.
  arctwo_set_key_ekb(&rc2, sizeof key, key, 64);
  arctwo_encrypt(&rc2, block.size(), block.data(), block.data());
  return block;
}

TEST(EncryptedText, NettleRc2MatchesTheRfcVector) {
  // RFC 2268: key ff*8, 64 effective bits, plain ff*8 -> 278b27e42e2f0d49.
  const uint8_t key[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  uint8_t block[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t expected[8] = {0x27, 0x8b, 0x27, 0xe4, 0x2e, 0x2f, 0x0d, 0x49};
  arctwo_ctx rc2;
  arctwo_set_key_ekb(&rc2, sizeof key, key, 64);
  arctwo_encrypt(&rc2, 8, block, block);
  EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

TEST(EncryptedText, MatchesTheIndependentlyBuiltBlock) {
  struct Case {
    std::string_view data;
    std::u16string_view passphrase;
    std::string_view passphrase_utf8;
  } cases[] = {
      {"", u"secret", "secret"},
      {"hello", u"secret", "secret"},
      {"exactly four", u"p\u00e4ss", "p\xc3\xa4ss"},
      {"a longer text that spans several cipher blocks", u"x\xd800y", "x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data));
    const std::vector<uint8_t> block = EncryptBlock(Bytes(c.data), c.passphrase);
    EXPECT_EQ(block, ReferenceBlock(c.data, c.passphrase_utf8));
    EXPECT_EQ(block, EncryptBlock(Bytes(c.data), c.passphrase)) << "no salt, no IV";
  }
}

TEST(EncryptedText, RoundTripLengthsAndPadding) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> empty = EncryptBlock({}, u"pw");
  // Empty data still gives one block: the 4 header bytes padded to 8, which decrypt to 4 zero
  // padding bytes.
  EXPECT_EQ(empty.size(), 8u);
  EXPECT_TRUE(DecryptBlock(empty, u"pw", out));
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0));

  const std::vector<uint8_t> five = EncryptBlock(Bytes("12345"), u"pw");
  // 5 bytes plus the header make 9, padded to 16; decrypted, that is 12 bytes: the data and 7
  // zeros.
  EXPECT_EQ(five.size(), 16u);
  EXPECT_TRUE(DecryptBlock(five, u"pw", out));
  std::vector<uint8_t> expected = Bytes("12345");
  expected.resize(12, 0);
  EXPECT_EQ(out, expected);
}

TEST(EncryptedText, WrongPassphraseGivesFalseAndTheGarbledBytes) {
  const std::vector<uint8_t> block = EncryptBlock(Bytes("the plan"), u"right");
  std::vector<uint8_t> out;
  // False, yet out still receives the decrypted bytes: the block length minus the header.
  EXPECT_FALSE(DecryptBlock(block, u"wrong", out));
  EXPECT_EQ(out.size(), block.size() - 4);
  EXPECT_NE(out, Bytes(std::string_view("the plan\0\0\0\0", 12)));
}

TEST(EncryptedText, PlainMarkIsAcceptedWithoutDecrypting) {
  const std::vector<uint8_t> block = Bytes("SRMCabcd");
  std::vector<uint8_t> out;
  // A block beginning with the plain mark comes back without its first 4 bytes and without
  // decrypting, whatever the pass phrase.
  EXPECT_TRUE(DecryptBlock(block, u"anything", out));
  EXPECT_EQ(out, Bytes("abcd"));
}

TEST(EncryptedText, LengthsThatAreNotPositiveMultiplesOfEightAreRefused) {
  for (size_t length : {0, 1, 7, 9, 15}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> out = Bytes("stale");
    // Every refused length clears out, including the stale text put there beforehand.
    EXPECT_FALSE(DecryptBlock(std::vector<uint8_t>(length, 0x41), u"pw", out));
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace scrivora
