#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/srapi_types.h"

namespace scrivora::service {

// One account the service accepts. The password itself is not kept: only a
// salted SHA-256 digest, compared in constant time.
struct AccountConfig {
  std::string username;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 32> passwordDigest{};
  int32_t privilege = 1;
  int64_t uploadLimit = 0;  // bytes per upload period; 0 = no limit
  std::string email;

  bool PasswordMatches(std::string_view password) const;
};

// What the service serves besides the accounts' own data.
struct ServiceConfig {
  std::vector<AccountConfig> accounts;
  std::vector<srapi::Ad> ads;

  const AccountConfig* FindAccount(std::string_view username) const;
};

// Reads the configuration text: one entry per line, "#" starts a comment.
//   account <user> password=<pw> [privilege=<n>] [upload-limit=<bytes>] [email=<addr>]
//   ad id=<n> [width=<n>] [height=<n>] [advertiser=<text>] [image-url=<url>]
//      [destination=<url>] [seconds=<n>] [score=<x>] [mime=<type>]
// Values may be double-quoted to hold blanks. On a malformed line returns
// nullopt and puts "line N: reason" in `error` (never the line's text, which
// may hold a password).
std::optional<ServiceConfig> ParseServiceConfig(std::string_view text, std::string& error);
std::optional<ServiceConfig> LoadServiceConfig(const std::string& path, std::string& error);

// A config entry for an account with the given password (tests, tools).
AccountConfig MakeAccount(std::string username, std::string_view password, int32_t privilege = 1,
                          int64_t uploadLimit = 0);

}  // namespace scrivora::service
