#pragma once

#include <string>
#include <string_view>

namespace scrivora {

// Texts that must never reach a log: passwords, authentication tokens and the
// consumer secret. Whoever learns such a text registers it (and removes it
// when it is no longer used); every log writer passes its lines through
// RedactLogSecrets before they reach a file, standard output or the in-memory
// sync log, so a secret that slips into a message is masked. Each
// registration counts: a secret stays masked until every user removed it,
// and its copy is wiped then. Thread-safe.
void AddLogSecret(std::u16string_view secret);
void RemoveLogSecret(std::u16string_view secret);
// The same for a UTF-8 secret; its UTF-16 copy is wiped afterwards.
void AddLogSecretUtf8(std::string_view secret);
void RemoveLogSecretUtf8(std::string_view secret);
void ClearLogSecrets();

// What a secret is replaced with.
inline constexpr std::u16string_view kRedactedSecret = u"********";

// Replaces every occurrence of a registered secret (the longest first).
void RedactLogSecrets(std::u16string& text);

}  // namespace scrivora
