#include "runtime/log_secrets.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace scrivora {
namespace {

struct Secrets {
  std::shared_mutex mutex;
  std::vector<std::u16string> texts;  // longest first
};

Secrets& TheSecrets() {
  static Secrets secrets;
  return secrets;
}

}  // namespace

void AddLogSecret(std::u16string_view secret) {
  if (secret.empty()) return;
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  if (std::find(s.texts.begin(), s.texts.end(), secret) != s.texts.end()) return;
  s.texts.emplace_back(secret);
  std::stable_sort(s.texts.begin(), s.texts.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

void RemoveLogSecret(std::u16string_view secret) {
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  std::erase(s.texts, secret);
}

void ClearLogSecrets() {
  Secrets& s = TheSecrets();
  std::unique_lock lock(s.mutex);
  s.texts.clear();
}

void RedactLogSecrets(std::u16string& text) {
  Secrets& s = TheSecrets();
  std::shared_lock lock(s.mutex);
  for (const std::u16string& secret : s.texts) {
    for (size_t pos = text.find(secret); pos != std::u16string::npos;
         pos = text.find(secret, pos + kRedactedSecret.size())) {
      text.replace(pos, secret.size(), kRedactedSecret);
    }
  }
}

}  // namespace scrivora
