#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Secrets the store keeps: the account's user name and password and the old
// pass phrase/password, encrypted with AES-256-GCM under a per-user key that
// lives outside the store file (the file "store-secrets.key" in the settings
// folder, created with mode 0600 on first use). A stored value is one
// version byte, a random 12-byte nonce, the ciphertext and the 16-byte tag;
// the attribute's name is bound in as associated data, so a value copied to
// another attribute does not read. A value that does not decrypt (another
// user's key, a lost key file, an old clear-text value) reads as absent.
namespace scrivora {

class CSRBase;

namespace secrets {

// The key file's path.
std::string KeyFilePath();
// Encrypts `plain` for the attribute `label`; empty when no key can be had.
std::vector<uint8_t> Seal(std::string_view label, std::string_view plain);
// The clear text, or nothing when the value does not decrypt.
std::optional<std::string> Open(std::string_view label, std::span<const uint8_t> sealed);

}  // namespace secrets

// Sets both account credentials in one unit of work; a null or empty text
// removes its attribute. The result is the commit's.
bool SetUserNameAndPassword(CSRBase& database, const char16_t* user, const char16_t* password);
// True only when both values are present, readable and not empty.
bool GetUserNameAndPassword(CSRBase& database, std::u16string& user, std::u16string& password);

// The old pass phrase and the old password share PASSWORD on its own
// definition item (the later call wins); the hint is PASSPHRASE_HINT on its
// own. Each setter commits its own unit of work.
bool SetOldPassphrase(CSRBase& database, std::u16string_view text);
bool SetOldPassword(CSRBase& database, std::u16string_view text);
bool SetOldPassphraseHint(CSRBase& database, std::u16string_view text);
bool GetOldPassphrase(CSRBase& database, std::u16string& text);
bool GetOldPassphraseHint(CSRBase& database, std::u16string& text);

}  // namespace scrivora
