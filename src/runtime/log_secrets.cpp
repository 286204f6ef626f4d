/*
 * Keeps a process-wide, reference-counted list of secret texts and masks them in log lines. The
 * list lives in one static vector, kept longest first and guarded by a shared mutex. Registering,
 * removing and clearing take the mutex exclusively; redaction takes it shared, so several writers
 * can mask lines at once. UTF-8 callers go through a temporary UTF-16 copy that is wiped when the
 * call returns, and a secret's stored copy is zeroed before it leaves the list.
 */
#include "runtime/log_secrets.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "runtime/text.h"

namespace scrivora {
namespace {

struct Secret {
  std::u16string text;
  // How many registrations share this text; the entry is dropped when the count falls to zero.
  uint32_t users;
};

struct Secrets {
  std::shared_mutex mutex;
  std::vector<Secret> entries;  // longest first
};

Secrets& TheSecrets() {
  static Secrets secrets;
  return secrets;
}

void Wipe(std::u16string& text) {
  // Zeroes the whole allocated buffer, not just the current length, with a call the compiler may
  // not remove as a dead store.
  explicit_bzero(text.data(), text.capacity() * sizeof(char16_t));
  text.clear();
}

// A UTF-8 secret as UTF-16 for as long as `use` runs; wiped afterwards.
template <class F>
void WithWide(std::string_view secret, F&& use) {
  std::u16string wide = Utf8ToUtf16(secret);
  struct Wiper {
    std::u16string& text;
    // The destructor wipes the copy even when `use` throws.
    ~Wiper() { Wipe(text); }
  } wiper{wide};
  use(std::u16string_view(wide));
}

}  // namespace

void AddLogSecret(std::u16string_view secret) {
  // An empty secret would match at every position, so it is never registered.
  if (secret.empty()) return;
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  const auto found = std::find_if(s.entries.begin(), s.entries.end(),
                                  [&](const Secret& e) { return e.text == secret; });
  if (found != s.entries.end()) {
    ++found->users;
    return;
  }
  s.entries.push_back({std::u16string(secret), 1});
  // Longest first, so a secret that contains a shorter one is masked whole: with "abc123" and
  // "abc", masking "abc" first would leave "********123".
  std::stable_sort(s.entries.begin(), s.entries.end(),
                   [](const auto& a, const auto& b) { return a.text.size() > b.text.size(); });
}

void RemoveLogSecret(std::u16string_view secret) {
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  const auto found = std::find_if(s.entries.begin(), s.entries.end(),
                                  [&](const Secret& e) { return e.text == secret; });
  if (found == s.entries.end() || --found->users > 0) return;
  Wipe(found->text);
  s.entries.erase(found);
}

void AddLogSecretUtf8(std::string_view secret) {
  WithWide(secret, [](std::u16string_view wide) { AddLogSecret(wide); });
}

void RemoveLogSecretUtf8(std::string_view secret) {
  WithWide(secret, [](std::u16string_view wide) { RemoveLogSecret(wide); });
}

void ClearLogSecrets() {
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  for (Secret& e : s.entries) Wipe(e.text);
  s.entries.clear();
}

void RedactLogSecrets(std::u16string& text) {
  Secrets& s = TheSecrets();
  std::shared_lock lock(s.mutex);
  for (const Secret& e : s.entries) {
    const std::u16string& secret = e.text;
    for (size_t pos = text.find(secret); pos != std::u16string::npos;
         pos = text.find(secret, pos + kRedactedSecret.size())) {
      text.replace(pos, secret.size(), kRedactedSecret);
    }
  }
}

}  // namespace scrivora
