#pragma once

#include <string>
#include <string_view>

namespace scrivora {

// The application's service credentials (consumer key and secret) travel and
// rest only in their scrambled form, which the user interface shares: each
// byte of the clear UTF-8 text XOR-ed with a mask that depends on its
// position, written as two lower-case hexadecimal digits. The clear text is
// made only into a CClearSecret just before it is sent. Pure and thread-safe.
std::string ScrambleConsumerCredential(std::string_view clear);

// A clear secret for as long as it is needed: registered with the log
// redaction while it lives, its bytes wiped when it goes. Not copyable.
class CClearSecret {
 public:
  CClearSecret() = default;
  // Unscrambles `scrambled`; a text that is not a scrambled form gives an
  // empty secret.
  static CClearSecret Unscramble(std::string_view scrambled);
  // Takes a clear UTF-8 text (a password) into the guarded form.
  static CClearSecret FromClear(std::string_view clear);
  ~CClearSecret();
  CClearSecret(CClearSecret&& other) noexcept;
  CClearSecret& operator=(CClearSecret&&) = delete;
  CClearSecret(const CClearSecret&) = delete;
  CClearSecret& operator=(const CClearSecret&) = delete;

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void Register();
  std::string text_;
};

// Overwrites the bytes of a string in a way the compiler keeps, then empties it.
void WipeString(std::string& text);

// Wipes a string (WipeString) when the scope ends, however it ends.
class CWipeAtExit {
 public:
  explicit CWipeAtExit(std::string& text) : text_(text) {}
  ~CWipeAtExit() { WipeString(text_); }
  CWipeAtExit(const CWipeAtExit&) = delete;
  CWipeAtExit& operator=(const CWipeAtExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace scrivora
