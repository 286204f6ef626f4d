/*
 * Parses the service's line-based configuration into accounts and ads, and checks passwords
 * against stored salted digests. ParseServiceConfig cuts the text into lines, drops everything
 * after a '#', and splits each line into words with SplitWords. It then hands each key=value word
 * to SetAccountField or SetAdField, depending on whether the line starts with "account" or "ad". A
 * password is hashed with a fresh random salt as soon as it is read, so only the salt and digest
 * reach the ServiceConfig. Parsing stops at the first bad line and returns no partial config.
 */
#include "service/service_config.h"

#include <nettle/sha2.h>

#include <charconv>
#include <fstream>
#include <random>
#include <sstream>

namespace scrivora::service {

namespace {

// Hashes the salt bytes first, then the password bytes; PasswordMatches recomputes with the same
// order, so the two must stay in step.
std::array<uint8_t, 32> Digest(const std::array<uint8_t, 16>& salt, std::string_view password) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, salt.size(), salt.data());
  sha256_update(&ctx, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
  std::array<uint8_t, 32> out{};
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

void SetPassword(AccountConfig& a, std::string_view password) {
  // Each of the 16 salt bytes takes the low 8 bits of one random_device draw, so every call to
  // SetPassword gives a new salt and digest.
  std::random_device random;
  for (auto& b : a.salt) b = static_cast<uint8_t>(random());
  a.passwordDigest = Digest(a.salt, password);
}

// Splits a line into blank-separated words; a double-quoted part keeps its
// blanks. False for an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    // A quote only toggles quoting and is not kept, but it marks a word as started, so "" yields
    // an empty word and x="a b" yields the single word x=a b.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return !quoted;
}

template <typename T>
bool ParseNumber(const std::string& text, T& value) {
  // Both checks are needed: "12x" stops early and fails, and "40000" overflows int16_t and fails
  // with result_out_of_range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(const std::string& text, double& value) {
  std::istringstream in(text);
  in >> value;
  // Requiring eof means every character was consumed, so "1.5x" fails and an empty string fails on
  // extraction.
  return !in.fail() && in.eof();
}

// Applies "key=value" to an account; false for an unknown key or bad value.
bool SetAccountField(AccountConfig& a, const std::string& key, const std::string& value,
                     bool& hasPassword) {
  if (key == "password") {
    // The flag lets the caller reject an account line that never gives a password.
    SetPassword(a, value);
    hasPassword = true;
    return true;
  }
  if (key == "privilege") return ParseNumber(value, a.privilege);
  if (key == "upload-limit") return ParseNumber(value, a.uploadLimit) && a.uploadLimit >= 0;
  if (key == "email") {
    a.email = value;
    return true;
  }
  return false;
}

bool SetAdField(srapi::Ad& ad, const std::string& key, const std::string& value) {
  int32_t i32 = 0;
  int16_t i16 = 0;
  double d = 0;
  // A key whose value fails to parse falls through every later test and returns false, just like
  // an unknown key; the comma operator makes each setter line return true.
  if (key == "id" && ParseNumber(value, i32)) return ad.__set_id(i32), true;
  if (key == "width" && ParseNumber(value, i16)) return ad.__set_width(i16), true;
  if (key == "height" && ParseNumber(value, i16)) return ad.__set_height(i16), true;
  if (key == "seconds" && ParseNumber(value, i16)) return ad.__set_displaySeconds(i16), true;
  if (key == "score" && ParseDouble(value, d)) return ad.__set_score(d), true;
  if (key == "advertiser") return ad.__set_advertiserName(value), true;
  if (key == "image-url") return ad.__set_imageUrl(value), true;
  if (key == "destination") return ad.__set_destinationUrl(value), true;
  if (key == "mime") return ad.__set_imageMime(value), true;
  return false;
}

}  // namespace

bool AccountConfig::PasswordMatches(std::string_view password) const {
  const auto digest = Digest(salt, password);
  uint8_t diff = 0;
  // Every byte is folded in with no early exit, so the loop runs the same number of steps whether
  // or not the bytes differ.
  for (size_t i = 0; i < digest.size(); ++i) diff |= digest[i] ^ passwordDigest[i];
  return diff == 0;
}

const AccountConfig* ServiceConfig::FindAccount(std::string_view username) const {
  for (const auto& a : accounts) {
    if (a.username == username) return &a;
  }
  return nullptr;
}

AccountConfig MakeAccount(std::string username, std::string_view password, int32_t privilege,
                          int64_t uploadLimit) {
  AccountConfig a;
  a.username = std::move(username);
  SetPassword(a, password);
  a.privilege = privilege;
  a.uploadLimit = uploadLimit;
  // The parser applies the same default when a line gives no email.
  a.email = a.username + "@localhost";
  return a;
}

std::optional<ServiceConfig> ParseServiceConfig(std::string_view text, std::string& error) {
  ServiceConfig config;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without '\n' is still read, and a trailing '\n' adds no extra empty line.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::vector<std::string> words;
    // The message holds only the line number and a fixed reason, never the line's words.
    const auto fail = [&](const char* why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return std::nullopt;
    };
    if (!SplitWords(line, words)) return fail("unterminated quote");
    if (words.empty()) continue;
    const bool isAccount = words[0] == "account";
    if (!isAccount && words[0] != "ad") return fail("expected 'account' or 'ad'");
    AccountConfig account;
    srapi::Ad ad;
    bool hasPassword = false;
    size_t first = 1;
    if (isAccount) {
      // "account password=x" is rejected because the second word must be a bare name, not a
      // key=value pair.
      if (words.size() < 2 || words[1].find('=') != std::string::npos) {
        return fail("account needs a user name");
      }
      account.username = words[1];
      first = 2;
    }
    for (size_t i = first; i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      if (eq == std::string::npos) return fail("expected key=value");
      const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
      const bool ok = isAccount ? SetAccountField(account, key, value, hasPassword)
                                : SetAdField(ad, key, value);
      if (!ok) return fail("unknown key or bad value");
    }
    if (isAccount) {
      if (!hasPassword) return fail("account needs a password");
      // The duplicate check runs only after all fields have parsed, as a linear search over the
      // accounts kept so far.
      if (config.FindAccount(account.username)) return fail("duplicate account");
      if (account.email.empty()) account.email = account.username + "@localhost";
      config.accounts.push_back(std::move(account));
    } else {
      // Only an id key sets __isset.id, so an ad line without one is rejected even if its other
      // fields are valid.
      if (!ad.__isset.id) return fail("ad needs an id");
      config.ads.push_back(std::move(ad));
    }
  }
  return config;
}

std::optional<ServiceConfig> LoadServiceConfig(const std::string& path, std::string& error) {
  // Binary mode keeps any '\r' before '\n', and SplitWords treats it as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseServiceConfig(text.str(), error);
}

}  // namespace scrivora::service
