/*
 * Signs a client in to the service's user store over HTTP and keeps the authentication result, its
 * token and the clock skew between the local and the service clock under one mutex. Authenticate
 * checks the version, authenticates, writes the user's values to the database through ApplyUser,
 * then stores the result. RefreshIfDue renews the token once the last tenth of its lifetime
 * begins, and an atomic flag keeps refreshes from overlapping. A thread holding only a read lock
 * on the database cannot commit, so its user is parked in pendingUser_ and written later by
 * ApplyPendingUser, which AuthToken calls on each use. Each operation opens its own user-store
 * client.
 */
#include "sync/sync_service.h"

#include <thrift/transport/TTransportException.h>

#include <charconv>
#include <limits>

#include "platform/clock.h"
#include "runtime/error_code.h"
#include "runtime/global.h"
#include "runtime/log_secrets.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/UserStore.h"
#include "sync/bounded_protocol.h"
#include "sync/consumer_credentials.h"
#include "sync/http_transport.h"
#include "sync/srapi_constants.h"
#include "sync/srapi_text.h"
#include "sync/sync_exception.h"

namespace scrivora {
namespace {

using apache::thrift::transport::TTransportException;

// The value stays empty when there is no Global object; callers treat an empty value as unset and
// fall back to another source.
std::string Setting(std::string_view name) {
  std::string value;
  if (Global* global = Global::Get()) global->Settings().GetString(name, value);
  return value;
}

// The first two characters of the language text; "en" for none.
std::string AdLanguageCode(std::string_view text) {
  // The text is converted to UTF-16 so that two characters are counted as UTF-16 units rather than
  // bytes; for example "fr-CA" gives "fr", and an empty text gives "en".
  const std::u16string wide = Utf8ToUtf16(text);
  if (wide.empty()) return "en";
  return Utf16ToUtf8(std::u16string_view(wide).substr(0, 2));
}

// Authenticate throws this when checkVersion returns false. IsVersionRejected recognises it by the
// same code and parameter, and AuthenticateForResult maps it to kAuthVersionRejected.
srapi::SRAPIUserException VersionRejected() {
  srapi::SRAPIUserException e;
  e.errorCode = static_cast<srapi::SRAPIErrorCode::type>(0);
  e.__set_parameter("userStore.checkVersion");
  return e;
}

bool IsVersionRejected(const srapi::SRAPIUserException& e) {
  return e.errorCode == 0 && e.parameter == "userStore.checkVersion";
}

// The item that ApplyUser writes the user's values to and LowPrivilegeStored reads the privilege
// from.
uint32_t BaseItem(const CSRBase& database) {
  return database.aid(Wk::BASE_ITEM);
}

// The attribute of a well-known definition on an item, when present.
CAttr* FindValue(const CSRBase& database, const CItem& item, Wk definition) {
  return item.Find(database.aid(definition), WellKnown(definition).afl);
}

// Sums and differences of service times, held at the limits of the type
// instead of wrapping for values a service should never send.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // __builtin_add_overflow returns true on overflow. With b positive the sum can only pass the
  // maximum, and with b negative only the minimum.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // a - b can only overflow upwards when b is negative; for example SaturatedSub(INT64_MIN, 1)
  // gives INT64_MIN.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

// The text is split at its last colon, so only a final ':' and digits name a port. For example
// "h:8443" gives host "h" and port 8443, while "h:", "h:70000" or "h:8x" keep the whole text as
// the host with port 0.
ServiceAddress ServiceAddress::Parse(std::string_view text) {
  ServiceAddress address{std::string(text), 0};
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return address;
  const std::string_view digits = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 0xFFFF) return address;
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return address;
  address.host.assign(text.substr(0, colon));
  address.port = static_cast<uint16_t>(value);
  return address;
}

// ApplyUser stores this value as USER_PRIVILEGELEVEL. Negative and unlisted levels both become 0.
uint32_t StoredPrivilege(int32_t privilege) {
  switch (privilege) {
    case 1:
    case 3:
    case 7:
    case 9:
      return static_cast<uint32_t>(privilege);
    default:
      return 0;
  }
}

// The transport is kept alongside the client, so Authenticate and RefreshIfDue can reach it
// directly to ask for the connection to close.
struct CSyncService::UserStore {
  std::shared_ptr<CCurlHttpTransport> transport;
  std::unique_ptr<srapi::UserStoreClient> client;
};

// The host and the credentials fall back in order: the argument first, then the setting, then
// kDefaultServiceHost for the host only. The language is cut to its code at once.
CSyncService::CSyncService(CSRBase* database, std::string_view host, std::string clientName,
                           std::string scrambledKey, std::string scrambledSecret,
                           std::string adLanguage)
    : database_(database),
      clientName_(std::move(clientName)),
      scrambledKey_(std::move(scrambledKey)),
      scrambledSecret_(std::move(scrambledSecret)),
      adLanguage_(AdLanguageCode(adLanguage)) {
  std::string hostText(host);
  if (hostText.empty()) hostText = Setting(kServiceHostSetting);
  if (hostText.empty()) hostText = kDefaultServiceHost;
  address_ = ServiceAddress::Parse(hostText);
  if (scrambledKey_.empty()) scrambledKey_ = Setting(kConsumerKeySetting);
  if (scrambledSecret_.empty()) scrambledSecret_ = Setting(kConsumerSecretSetting);
}

// The token is removed from log redaction only if one was ever stored; it is wiped in every case.
CSyncService::~CSyncService() {
  std::lock_guard lock(mutex_);
  if (hasAuth_) RemoveLogSecretUtf8(auth_.authenticationToken);
  WipeString(auth_.authenticationToken);
}

// The connection is opened before the client is built, so a transport failure throws here before
// any request is made.
std::unique_ptr<CSyncService::UserStore> CSyncService::OpenUserStore() const {
  auto store = std::make_unique<UserStore>();
  store->transport = std::make_shared<CCurlHttpTransport>(
      address_.host, address_.ConnectPort(), std::string(srapi::kUserStorePath), clientName_);
  store->transport->open();
  store->client = std::make_unique<srapi::UserStoreClient>(MakeClientProtocol(store->transport));
  return store;
}

// Returns false without an open database. Otherwise it is true when the stored privilege is 1 or
// lower, read under the database's read lock.
bool CSyncService::LowPrivilegeStored() const {
  if (!database_ || !database_->IsOpen()) return false;
  ReadLockGuard guard(database_->lock());
  ConnectionRef connection = database_->Connection();
  uint32_t privilege = 0;
  item_store::ReadUInt(*connection, BaseItem(*database_), database_->aid(Wk::USER_PRIVILEGELEVEL),
                       WellKnown(Wk::USER_PRIVILEGELEVEL).afl, privilege);
  return privilege <= 1;
}

void CSyncService::Authenticate(std::string_view user, std::string_view password) {
  const auto store = OpenUserStore();
  // An empty client name is replaced by kNoNameClient for the version check only.
  const std::string name = clientName_.empty() ? std::string(srapi::kNoNameClient) : clientName_;
  const auto& constants = srapi::g_srapi_constants;
  if (!store->client->checkVersion(name, constants.srapiVersionMajor,
                                   constants.srapiVersionMinor)) {
    throw VersionRejected();
  }
  // This is checked before authenticating. When the stored privilege is already 1 or lower, the
  // authenticate request itself carries the close, and the extra request further down is skipped.
  const bool closedFirst = LowPrivilegeStored();
  if (closedFirst) store->transport->SetConnectionClose();
  srapi::AuthenticationResult result;
  {
    // The clear password, key and secret are scoped to this block, so they end before the result
    // is handled.
    const CClearSecret clearPassword = CClearSecret::FromClear(password);
    const CClearSecret key = CClearSecret::Unscramble(scrambledKey_);
    const CClearSecret secret = CClearSecret::Unscramble(scrambledSecret_);
    store->client->authenticate(result, std::string(user), clearPassword.text(), key.text(),
                                secret.text());
  }
  // The user's values go to the store before the result is kept, so that a
  // failure leaves the object as it was (signed out, or signed in as before).
  const bool keepUser = ReadingDatabase();
  // A result without a user writes nothing here, and StoreResult keeps any user already known.
  if (result.__isset.user && !keepUser) {
    ApplyUser(store.get(), result.user, result.authenticationToken);
  }
  StoreResult(result, nullptr, keepUser);
  if (!closedFirst && result.user.privilege <= 1) {
    // The kept-alive connection of a low-privilege account is closed at once;
    // the request only closes it, so its failure changes nothing.
    try {
      store->transport->SetConnectionClose();
      store->client->checkVersion(name, constants.srapiVersionMajor, constants.srapiVersionMinor);
    } catch (const std::exception&) {
    }
  }
}

// Maps Authenticate's exceptions to result codes. errorText and hasErrorText are set only through
// fail, so a success, or a std::exception with an empty text, leaves errorText as the caller
// passed it.
int32_t CSyncService::AuthenticateForResult(std::string_view user, std::string_view password,
                                            std::string& errorText, bool& hasErrorText) {
  hasErrorText = false;
  const auto fail = [&](int32_t result, std::string text) {
    errorText = std::move(text);
    hasErrorText = true;
    return result;
  };
  try {
    Authenticate(user, password);
    return kAuthSignedIn;
  } catch (const TTransportException& e) {
    return fail(kAuthTransportFailure, e.what());
  } catch (const srapi::SRAPIUserException& e) {
    if (e.errorCode == srapi::SRAPIErrorCode::INVALID_AUTH && e.parameter == "username") {
      return fail(kAuthInvalidUsername, "Invalid Username");
    }
    if (e.errorCode == srapi::SRAPIErrorCode::INVALID_AUTH && e.parameter == "password") {
      return fail(kAuthInvalidPassword, "Invalid password");
    }
    if (IsVersionRejected(e)) return fail(kAuthVersionRejected, "userStore.checkVersion");
    return fail(kAuthFailed, "unknown_error");
  } catch (const std::exception& e) {
    const std::string text = e.what();
    if (text.empty()) return kAuthFailed;
    return fail(kAuthFailed, "Authentication failed: " + text);
  }
}

// The skew is the service time minus the local time at the moment the result is handled. For
// example, a currentTime of 1000500 ms read at a local 1000000 ms gives +500, which RefreshDue,
// NeedsSignIn and ServiceNow later add to local time. It is computed before taking the lock.
bool CSyncService::StoreResult(const srapi::AuthenticationResult& result,
                               const std::string* replacing, bool keepUser) {
  const int64_t skew = SaturatedSub(result.currentTime, platform::NowUnixMilliseconds());
  std::lock_guard lock(mutex_);
  // A refresh whose token was replaced meanwhile (a new sign-in) is stale.
  if (replacing && (!hasAuth_ || auth_.authenticationToken != *replacing)) return false;
  // The old token leaves log redaction and is wiped before it is overwritten; the new one is
  // registered after the assignment.
  if (hasAuth_) {
    RemoveLogSecretUtf8(auth_.authenticationToken);
    WipeString(auth_.authenticationToken);
  }
  // The previous user is copied first because the assignment overwrites it even when the result
  // carries no user.
  const srapi::User previousUser = auth_.user;
  const bool hadUser = auth_.__isset.user;
  auth_ = result;
  // A refresh that does not repeat the user keeps the one already known.
  if (!result.__isset.user && hadUser) auth_.__set_user(previousUser);
  hasAuth_ = true;
  skew_ = skew;
  AddLogSecretUtf8(auth_.authenticationToken);
  // Every stored result either replaces the parked user or drops it, so a parked user from an
  // older result is never written later.
  if (keepUser && auth_.__isset.user) {
    pendingUser_ = auth_.user;
  } else {
    pendingUser_.reset();
  }
  return true;
}

bool CSyncService::ReadingDatabase() const {
  if (!database_ || !database_->IsOpen()) return false;
  const CReadWriteLock& lock = database_->lock();
  return lock.HoldsRead() && !lock.HoldsWrite();
}

// Takes the parked user out under the lock and writes it with a copy of the token outside the
// lock, since ApplyUser may call the service. If that fails, the user is parked again, unless a
// newer result parked another one or replaced the token meanwhile, and the exception continues.
bool CSyncService::ApplyPendingUser() {
  if (ReadingDatabase()) return false;
  srapi::User user;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!pendingUser_) return false;
    user = std::move(*pendingUser_);
    pendingUser_.reset();
    token = auth_.authenticationToken;
  }
  const CWipeAtExit wipe(token);
  try {
    ApplyUser(nullptr, user, token);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!pendingUser_ && auth_.authenticationToken == token) pendingUser_ = std::move(user);
    throw;
  }
  return true;
}

// Each value is written only when the base item lacks it or holds a different one, and the commit
// runs only when something changed. Privilege and e-mail always come from the argument. When the
// user lacks attributes or accounting, the whole user is fetched with the token, and the incoming
// address and upload limits come from the fetched copy.
void CSyncService::ApplyUser(UserStore* store, const srapi::User& user, const std::string& token) {
  if (!database_ || !database_->IsOpen()) return;
  CSRBase& db = *database_;
  CTran tran(db);
  CItem* base = tran.GetItem(BaseItem(db));
  if (!base) {
    throw CSyncException(CSyncException::Error,
                         std::string("Can't read the store item, error: ") + LastErrorName());
  }
  bool changed = false;
  // Every failed set or commit throws CSyncException with the last error name, leaving the CTran
  // without a Commit.
  const auto fail = [] {
    throw CSyncException(CSyncException::Error,
                         std::string("Can't store user information, error: ") + LastErrorName());
  };
  const auto setUInt = [&](Wk wk, uint32_t value) {
    const CAttr* attr = FindValue(db, *base, wk);
    if (attr && attr->GetUInt() == value) return;
    if (!tran.SetUInt(*base, db.aid(wk), value)) fail();
    changed = true;
  };
  const auto setText = [&](Wk wk, const std::string& value) {
    const CAttr* attr = FindValue(db, *base, wk);
    if (attr && attr->GetTextUtf8() == value) return;
    if (!tran.SetText(*base, db.aid(wk), 0, std::string_view(value))) fail();
    changed = true;
  };
  const auto setLong = [&](Wk wk, uint64_t value) {
    const CAttr* attr = FindValue(db, *base, wk);
    if (attr && attr->GetLong() == value) return;
    if (!tran.SetLong(*base, db.aid(wk), value)) fail();
    changed = true;
  };
  const auto setDate = [&](Wk wk, double value) {
    const CAttr* attr = FindValue(db, *base, wk);
    if (attr && attr->GetDate() == value) return;
    if (!tran.SetDate(*base, db.aid(wk), value)) fail();
    changed = true;
  };

  setUInt(Wk::USER_PRIVILEGELEVEL, StoredPrivilege(user.privilege));
  if (user.__isset.email) setText(Wk::USER_EMAILADDRESS, user.email);
  srapi::User fetched;
  const srapi::User* rest = &user;
  if (!user.__isset.attributes || !user.__isset.accounting) {
    std::unique_ptr<UserStore> own;
    // A store passed in is reused, so the fetch goes over the caller's connection.
    if (!store) {
      own = OpenUserStore();
      store = own.get();
    }
    store->client->getUser(fetched, token);
    rest = &fetched;
  }
  if (rest->__isset.attributes && rest->attributes.__isset.incomingEmailAddress) {
    setText(Wk::USER_INCOMINGEMAILADDRESS, rest->attributes.incomingEmailAddress);
  }
  if (rest->__isset.accounting) {
    const srapi::Accounting& accounting = rest->accounting;
    if (accounting.__isset.uploadLimit) {
      setLong(Wk::ACCT_UPLOADLIMIT, static_cast<uint64_t>(accounting.uploadLimit));
    }
    if (accounting.__isset.uploadLimitEnd) {
      // The service time is converted by DayNumberFromServiceTime before the comparison, so it is
      // compared in the form SetDate stores.
      setDate(Wk::ACCT_UPLOADLIMITEND, DayNumberFromServiceTime(accounting.uploadLimitEnd));
    }
  }
  if (changed && !tran.Commit(kCommitNoCsn)) fail();
}

// The token is due once the service time reaches its expiration minus a tenth of its lifetime. For
// example, a token with currentTime 0 and expiration 1000000 has a threshold of 900000, so it
// becomes due when local time plus the skew reaches 900000.
bool CSyncService::RefreshDue() const {
  std::lock_guard lock(mutex_);
  if (!hasAuth_ || auth_.authenticationToken.empty()) return false;
  const int64_t lifetime = SaturatedSub(auth_.expiration, auth_.currentTime);
  const int64_t threshold = SaturatedSub(auth_.expiration, lifetime / 10);
  return SaturatedAdd(platform::NowUnixMilliseconds(), skew_) >= threshold;
}

// Only the thread that wins the flag refreshes; the others return false at once rather than wait.
// Done clears the flag on every return or throw.
bool CSyncService::RefreshIfDue() {
  if (!RefreshDue()) return false;
  bool idle = false;
  if (!refreshing_.compare_exchange_strong(idle, true)) return false;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{refreshing_};
  // A refresh that ended while this one waited for the flag left nothing due.
  if (!RefreshDue()) return false;

  std::string token;
  int32_t privilege = 0;
  {
    // The token and privilege are copied under the lock, so the request runs unlocked and
    // StoreResult can tell afterwards whether a sign-in replaced this token.
    std::lock_guard lock(mutex_);
    token = auth_.authenticationToken;
    privilege = auth_.user.privilege;
  }
  const auto store = OpenUserStore();
  // With privilege 1 or lower, this request asks for the connection to close, as in Authenticate.
  if (privilege <= 1) store->transport->SetConnectionClose();
  const CWipeAtExit wipe(token);
  srapi::AuthenticationResult result;
  store->client->refreshAuthentication(result, token);
  // The user's values (a result without a user keeps the one known) are
  // applied at once, or, while this thread reads the database and cannot
  // commit, by the next call that does not.
  const bool keepUser = ReadingDatabase();
  // Returns false when the token changed during the request: the newer sign-in wins and this
  // result is dropped.
  if (!StoreResult(result, &token, keepUser)) return false;
  if (!keepUser) {
    srapi::User user;
    {
      std::lock_guard lock(mutex_);
      // The user is read back from auth_, which still holds the previous user when the refresh
      // result had none.
      if (!auth_.__isset.user) return true;
      user = auth_.user;
    }
    // The new token is passed for any fetch, since the old one has just been replaced.
    ApplyUser(store.get(), user, result.authenticationToken);
  }
  return true;
}

// Failures of the refresh or of the pending write propagate as exceptions; the token is copied
// only after both have run.
std::string CSyncService::AuthToken() {
  RefreshIfDue();
  ApplyPendingUser();
  std::lock_guard lock(mutex_);
  return hasAuth_ ? auth_.authenticationToken : std::string();
}

// Returns without writing when signed out. Otherwise it writes the stored user, or, with fetch, a
// freshly fetched one, using the token AuthToken returned.
void CSyncService::ApplySignedInUser(bool fetch) {
  std::string token = AuthToken();
  const CWipeAtExit wipe(token);
  srapi::User user;
  {
    std::lock_guard lock(mutex_);
    if (!hasAuth_) return;
    user = auth_.user;
  }
  const auto store = OpenUserStore();
  if (fetch) store->client->getUser(user, token);
  ApplyUser(store.get(), user, token);
}

// With the expiration equal to currentTime the lifetime is 0. Because the skew was taken from that
// same currentTime, the local time plus the skew already reaches the expiration, so both
// RefreshDue and NeedsSignIn hold.
void CSyncService::ExpireAuthToken() {
  std::lock_guard lock(mutex_);
  auth_.expiration = auth_.currentTime;
}

bool CSyncService::NeedsSignIn(std::string_view user, bool force) const {
  std::lock_guard lock(mutex_);
  if (force || !hasAuth_) return true;
  // Any user text different from auth_.user.field2 forces a sign-in.
  if (user != auth_.user.field2) return true;
  return SaturatedAdd(platform::NowUnixMilliseconds(), skew_) >= auth_.expiration;
}

bool CSyncService::SignedIn() const {
  std::lock_guard lock(mutex_);
  return hasAuth_;
}

srapi::AuthenticationResult CSyncService::AuthResult() const {
  std::lock_guard lock(mutex_);
  return auth_;
}

int64_t CSyncService::ClockSkew() const {
  std::lock_guard lock(mutex_);
  return skew_;
}

int64_t CSyncService::ServiceNow() const {
  return SaturatedAdd(platform::NowUnixMilliseconds(), ClockSkew());
}

}  // namespace scrivora
