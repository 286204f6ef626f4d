#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sync/srapi_types.h"

namespace scrivora {

class CSRBase;
class CCurlHttpTransport;

// Where the service is: the text given at creation split into host and port.
// A text ending in ':' and digits (a value up to 65535) names the port; the
// rest is the host. Port 0 means none was given (connections then use 443).
struct ServiceAddress {
  std::string host;
  uint16_t port = 0;

  static ServiceAddress Parse(std::string_view text);
  // The port connections use.
  uint16_t ConnectPort() const { return port ? port : 443; }
};

// The settings of the sync service object: the built-in service host used
// when the user interface names none, and the scrambled consumer credentials
// used when it passes none (no credential is built into the library).
inline constexpr std::string_view kServiceHostSetting = "SyncServiceHost";
inline constexpr std::string_view kConsumerKeySetting = "SyncConsumerKey";
inline constexpr std::string_view kConsumerSecretSetting = "SyncConsumerSecret";
inline constexpr std::string_view kDefaultServiceHost = "localhost";

// The result codes of SyncServiceAuthenticate.
enum AuthenticateResult : int32_t {
  kAuthTransportFailure = 0,
  kAuthInvalidUsername = 1,
  kAuthInvalidPassword = 2,
  kAuthVersionRejected = 4,
  kAuthFailed = 5,
  kAuthSignedIn = 6,
};

// One signed-in service account: where the service is, who the client is,
// the scrambled consumer credentials, and the authentication result with the
// clock skew. Signs in (checkVersion, then authenticate), refreshes the token
// when 90 % of its lifetime has passed on the service's clock, and writes the
// user's privilege, e-mail addresses and upload limit to the database when
// they differ from what it holds. Thread-safe: a lock guards the
// authentication result and the clock skew, and one refresh runs at a time;
// each operation talks to the user store over a client of its own.
class CSyncService {
 public:
  // Texts are UTF-8; an empty host takes the built-in one, empty consumer
  // credentials the ones in the settings. `database` (not owned, may be null)
  // must outlive the object.
  CSyncService(CSRBase* database, std::string_view host, std::string clientName,
               std::string scrambledKey, std::string scrambledSecret, std::string adLanguage);
  ~CSyncService();
  CSyncService(const CSyncService&) = delete;
  CSyncService& operator=(const CSyncService&) = delete;

  CSRBase* database() const { return database_; }
  const ServiceAddress& address() const { return address_; }
  const std::string& clientName() const { return clientName_; }
  // The language code sent with advertisement requests: at most two
  // characters, "en" when none was given.
  const std::string& adLanguage() const { return adLanguage_; }

  // Checks the client version and signs in; throws the service's exceptions
  // and the transport's failures (the version refused is SRAPIUserException
  // with error code 0 and parameter "userStore.checkVersion").
  void Authenticate(std::string_view user, std::string_view password);
  // Authenticate with the result table of the exported function: the result
  // code, and for a failure the code 5 and a text in `errorText` (untouched
  // for success and for a failure without a text).
  int32_t AuthenticateForResult(std::string_view user, std::string_view password,
                                std::string& errorText, bool& hasErrorText);

  // Refreshes the token when it is due; true when a refresh happened.
  // Nothing happens without a token or while a refresh runs on this object.
  bool RefreshIfDue();
  // Whether the token is due for a refresh now (false without a token).
  bool RefreshDue() const;
  // The token after refreshing it when due (and applying a user kept by an
  // earlier refresh); empty when signed out.
  std::string AuthToken();
  // Writes the user's values a refresh could not write (it ran while its
  // thread read the database) once the thread holds no read lock; true when
  // it did.
  bool ApplyPendingUser();
  // Writes the signed-in user's values to the database (fetching the user
  // when it lacks them). With `fetch`, the user is fetched afresh first.
  void ApplySignedInUser(bool fetch);
  // Makes the token's expiration its service time, so the next run signs in.
  void ExpireAuthToken();

  // Whether a run must sign in: when forced, when the user differs from the
  // signed-in one, or when the token has expired on the service's clock.
  bool NeedsSignIn(std::string_view user, bool force) const;

  bool SignedIn() const;
  srapi::AuthenticationResult AuthResult() const;
  int64_t ClockSkew() const;
  // The service's clock now, as the local clock and the skew tell it.
  int64_t ServiceNow() const;

 private:
  struct UserStore;
  std::unique_ptr<UserStore> OpenUserStore() const;
  // Stores a new result under the lock with the skew and updates the log
  // redaction of the token. With `replacing`, only while the current token is
  // still that one (false otherwise). With `keepUser` the result's user is
  // kept for ApplyPendingUser, else a kept one is dropped.
  bool StoreResult(const srapi::AuthenticationResult& result, const std::string* replacing,
                   bool keepUser);
  // Writes the user's values to the database when they differ; `store`
  // (may be null: one is opened when needed) fetches a user that lacks them.
  void ApplyUser(UserStore* store, const srapi::User& user, const std::string& token);
  // Whether this thread reads the database without writing it: a commit
  // would wait for its own read lock.
  bool ReadingDatabase() const;
  bool LowPrivilegeStored() const;

  CSRBase* database_;
  ServiceAddress address_;
  std::string clientName_;
  std::string scrambledKey_;
  std::string scrambledSecret_;
  std::string adLanguage_;

  mutable std::mutex mutex_;  // guards auth_, hasAuth_, skew_
  srapi::AuthenticationResult auth_;
  bool hasAuth_ = false;
  int64_t skew_ = 0;
  std::optional<srapi::User> pendingUser_;  // guarded by mutex_
  std::atomic<bool> refreshing_{false};
};

// Privilege levels 1, 3, 7 and 9 are stored as they are; any other as 0.
uint32_t StoredPrivilege(int32_t privilege);

}  // namespace scrivora
