/*
 * Converts credentials between clear text and their scrambled hexadecimal form, and keeps clear
 * secrets guarded while they live. Scrambling XORs each byte with a mask for its position and
 * writes it as two hex digits. Unscrambling reverses this and gives an empty secret on input of
 * odd length or with a non-hex digit. A CClearSecret registers non-empty text with the log
 * redaction, and on destruction unregisters and wipes it.
 */
#include "sync/consumer_credentials.h"

#include <string.h>

#include "runtime/log_secrets.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Self-inverse: the same mask turns clear bytes into scrambled ones and back.
uint8_t Mask(size_t position) {
  return static_cast<uint8_t>(0xA5 ^ (position * 29 + 11));
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string ScrambleConsumerCredential(std::string_view clear) {
  std::string out;
  out.reserve(clear.size() * 2);
  for (size_t i = 0; i < clear.size(); ++i) {
    // The output is always twice the input's length, high nibble first: a masked byte 0x3c is
    // written as "3c".
    const uint8_t b = static_cast<uint8_t>(clear[i]) ^ Mask(i);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

void WipeString(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

CClearSecret CClearSecret::Unscramble(std::string_view scrambled) {
  CClearSecret secret;
  // An odd length cannot be made of whole digit pairs, so the empty secret is returned and never
  // registered.
  if (scrambled.size() % 2 != 0) return secret;
  secret.text_.reserve(scrambled.size() / 2);
  for (size_t i = 0; i < scrambled.size(); i += 2) {
    const int high = HexDigitValue(static_cast<unsigned char>(scrambled[i]));
    const int low = HexDigitValue(static_cast<unsigned char>(scrambled[i + 1]));
    if (high < 0 || low < 0) {
      // The bytes decoded so far are wiped before giving up, so no partly unscrambled text is left
      // behind.
      WipeString(secret.text_);
      return secret;
    }
    secret.text_ += static_cast<char>((high << 4 | low) ^ Mask(i / 2));
  }
  secret.Register();
  return secret;
}

CClearSecret CClearSecret::FromClear(std::string_view clear) {
  CClearSecret secret;
  secret.text_.assign(clear);
  secret.Register();
  return secret;
}

void CClearSecret::Register() {
  if (!text_.empty()) AddLogSecretUtf8(text_);
}

// A moved short string leaves its bytes behind in the source, so the source is
// copied and wiped instead.
CClearSecret::CClearSecret(CClearSecret&& other) noexcept : text_(other.text_) {
  WipeString(other.text_);
}

CClearSecret::~CClearSecret() {
  if (text_.empty()) return;
  RemoveLogSecretUtf8(text_);
  WipeString(text_);
}

}  // namespace scrivora
