/*
 * Tests for the sync service and its helpers. Pure checks cover address parsing, privilege
 * filtering and consumer credential scrambling. The fixture tests sign in against the in-process
 * reference service, with the library clock injected and a real store underneath. They check what
 * sign-in writes to the store, when the token is refreshed, and how a refresh behaves under a held
 * read lock or an overlapping sign-in. A scripted HTTP server stands in for a service that refuses
 * the client version, so the test can check the result code, the failure description and what went
 * over the wire.
 */
#include "sync/sync_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "platform/clock.h"
#include "runtime/global.h"
#include "runtime/log_secrets.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/item_store.h"
#include "store/open_store.h"
#include "store/rw_lock.h"
#include "store/tran.h"
#include "support/scripted_http_server.h"
#include "support/service_fixture.h"
#include "support/sync_client.h"
#include "sync/UserStore.h"
#include "sync/consumer_credentials.h"
#include "sync/http_transport.h"
#include "sync/sync_failure.h"

namespace scrivora {
namespace {

// Only a plain run of digits after the last colon that fits a uint16_t and is nonzero is split off
// as the port. An empty port, an out-of-range one, trailing letters or a sign leave the whole text
// as the host with port 0.
TEST(ServiceAddressTest, APortAfterTheLastColonIsSplitOff) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"sync.example:8080", "sync.example", 8080},
      {"sync.example", "sync.example", 0},
      {"a:b:443", "a:b", 443},
      {"sync.example:", "sync.example:", 0},
      {"sync.example:99999", "sync.example:99999", 0},
      {"sync.example:80a", "sync.example:80a", 0},
      {"sync.example:+80", "sync.example:+80", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ServiceAddress address = ServiceAddress::Parse(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    // A port of 0 means none was given, so ConnectPort falls back to 443. For example,
    // "sync.example" connects on 443 while "sync.example:8080" connects on 8080.
    EXPECT_EQ(address.ConnectPort(), c.port ? c.port : 443);
  }
}

// Given values 1, 3, 7 and 9 are kept as they are; 2, 5, 0 and -1 are all stored as 0.
TEST(StoredPrivilegeTest, OnlyTheKnownLevelsPass) {
  for (const auto& [given, stored] :
       {std::pair{1, 1u}, {2, 0u}, {3, 3u}, {7, 7u}, {9, 9u}, {0, 0u}, {5, 0u}, {-1, 0u}}) {
    EXPECT_EQ(StoredPrivilege(given), stored) << given;
  }
}

TEST(ConsumerCredentialTest, ClearTextLivesOnlyInTheGuardedCopyAndIsMaskedInLogs) {
  // The scrambled form must not carry the clear text.
  const std::string scrambled = ScrambleConsumerCredential("consumer-secret-1");
  EXPECT_EQ(scrambled.find("consumer"), std::string::npos);
  std::u16string line = u"sent consumer-secret-1 now";
  {
    // While the CClearSecret exists, its clear text is registered for log redaction, so the masked
    // copy shows asterisks in its place; leaving the scope ends that registration.
    const CClearSecret clear = CClearSecret::Unscramble(scrambled);
    EXPECT_EQ(clear.text(), "consumer-secret-1");
    std::u16string masked = line;
    RedactLogSecrets(masked);
    EXPECT_EQ(masked, u"sent ******** now");
  }
  RedactLogSecrets(line);  // no longer registered
  EXPECT_EQ(line, u"sent consumer-secret-1 now");
  // Malformed scrambled text yields an empty secret rather than an exception.
  EXPECT_TRUE(CClearSecret::Unscramble("abc").empty());   // odd length
  EXPECT_TRUE(CClearSecret::Unscramble("zz00").empty());  // not hexadecimal
}

// A sync service object against the in-process reference service, with the
// library's clock injected; the store is a real one.
class SyncServiceTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    localNow = nowMs.load();
    ASSERT_TRUE(store_.opened());
  }

  // The default database is the fixture's store. The locale "de-DE" is passed so the first test
  // can see it reduced to the ad language "de".
  std::unique_ptr<CSyncService> MakeService(CSRBase* database = nullptr,
                                            const std::string& client = "Test client") {
    return test::LoopbackSyncService(database ? database : &store_.db(), Service().Port(), "de-DE",
                                     client);
  }

  // The stored value of a well-known attribute of the store item, as text.
  std::string Stored(Wk wk) {
    CSRBase& db = store_.db();
    ConnectionRef c = db.Connection();
    const uint32_t base = db.aid(Wk::BASE_ITEM);
    const uint32_t aid = db.aid(wk);
    const uint32_t afl = WellKnown(wk).afl;
    // The type bits in the well-known attribute flags choose the reader, and "-" marks a value
    // that is not stored. Dates are stored as day numbers and converted back to service time, so
    // they compare directly with the millisecond values of the auth result.
    switch (AflType(afl)) {
      case static_cast<uint32_t>(AttrType::UINT): {
        uint32_t v = 0;
        return item_store::ReadUInt(*c, base, aid, afl, v) ? std::to_string(v) : "-";
      }
      case static_cast<uint32_t>(AttrType::LONG): {
        uint64_t v = 0;
        return item_store::ReadLong(*c, base, aid, afl, v) ? std::to_string(v) : "-";
      }
      case static_cast<uint32_t>(AttrType::DATE): {
        double v = 0;
        return item_store::ReadDate(*c, base, aid, afl, v)
                   ? std::to_string(ServiceTimeFromDayNumber(v))
                   : "-";
      }
      default: {
        std::string v;
        return item_store::ReadText(*c, base, aid, afl, v) ? v : "-";
      }
    }
  }

  // Atomic because the refresh tests read it from other threads through the injected clock.
  std::atomic<int64_t> localNow{0};
  // Declared after localNow, so the clock lambda is installed after the counter exists and removed
  // before it is destroyed.
  platform::ScopedClock clock_{[this] { return localNow.load(); }};
  test::OpenStore store_;
};

// On success the text output is not written and hasText is cleared.
TEST_F(SyncServiceTest, SigningInStoresTheTokenAndTheUsersValuesOnce) {
  auto service = MakeService();
  EXPECT_EQ(service->adLanguage(), "de");
  EXPECT_FALSE(service->SignedIn());
  std::string text = "untouched";
  bool hasText = true;
  EXPECT_EQ(service->AuthenticateForResult("bob", "bob-pw", text, hasText), kAuthSignedIn);
  EXPECT_FALSE(hasText);
  EXPECT_EQ(text, "untouched");
  const auto auth = service->AuthResult();
  EXPECT_FALSE(auth.authenticationToken.empty());
  // Zero because SetUp made the local and service clocks equal.
  EXPECT_EQ(service->ClockSkew(), 0);
  EXPECT_EQ(Stored(Wk::USER_PRIVILEGELEVEL), "3");
  EXPECT_EQ(Stored(Wk::USER_INCOMINGEMAILADDRESS), "bob.notes@localhost");
  EXPECT_EQ(Stored(Wk::ACCT_UPLOADLIMIT), "4096");
  EXPECT_EQ(Stored(Wk::ACCT_UPLOADLIMITEND), std::to_string(auth.user.accounting.uploadLimitEnd));

  // The same values again change nothing in the store.
  const uint32_t commits = store_.db().commit_count();
  ASSERT_EQ(service->AuthenticateForResult("bob", "bob-pw", text, hasText), kAuthSignedIn);
  EXPECT_EQ(store_.db().commit_count(), commits);
  // False only for the signed-in user with the flag false; passing true, or naming another user,
  // reports a sign-in as needed.
  EXPECT_FALSE(service->NeedsSignIn("bob", false));
  EXPECT_TRUE(service->NeedsSignIn("bob", true));
  EXPECT_TRUE(service->NeedsSignIn("alice", false));
}

TEST_F(SyncServiceTest, FailuresGiveTheirResultAndTextAndLeaveTheStoreAlone) {
  auto service = MakeService();
  // The store dump taken before is compared at the end to prove the failed sign-ins wrote nothing.
  const auto before = test::DumpStore(store_.path());
  const struct {
    const char* user;
    const char* password;
    int32_t result;
    const char* text;
  } cases[] = {
      {"alice", "wrong", kAuthInvalidPassword, "Invalid password"},
      {"nobody", "alice-pw", kAuthInvalidUsername, "Invalid Username"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    std::string text;
    bool hasText = false;
    EXPECT_EQ(service->AuthenticateForResult(c.user, c.password, text, hasText), c.result);
    EXPECT_TRUE(hasText);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_FALSE(service->SignedIn());
  EXPECT_EQ(test::DumpStore(store_.path()), before);
}

TEST_F(SyncServiceTest, ServiceFaultsAreTransportFailures) {
  auto service = MakeService();
  const auto before = test::DumpStore(store_.path());
  // An HTML page, a 503 status and a half-dropped response all map to kAuthTransportFailure with
  // some text. Faults are cleared each round so only one is active per attempt.
  for (auto fault :
       {service::Fault::kHtml, service::Fault::kStatus503, service::Fault::kDropHalf}) {
    Service().Server().InjectFault(fault);
    std::string text;
    bool hasText = false;
    EXPECT_EQ(service->AuthenticateForResult("alice", "alice-pw", text, hasText),
              kAuthTransportFailure);
    EXPECT_TRUE(hasText);
    EXPECT_FALSE(text.empty());
    Service().Server().ClearFaults();
  }
  EXPECT_FALSE(service->SignedIn());
  EXPECT_EQ(test::DumpStore(store_.path()), before);
}

// The refresh is due after 90 % of the lifetime: due = t + L − L/10. With a lifetime of 1000 ms,
// due is t + 900.
TEST_F(SyncServiceTest, TheTokenIsRefreshedOnceNinetyPercentOfItsLifetimePassed) {
  auto service = MakeService();
  // Moving the service clock 5000 ms ahead of localNow gives a ClockSkew of 5000.
  nowMs += 5000;  // the service's clock runs five seconds ahead
  localNow = nowMs - 5000;
  service->Authenticate("alice", "alice-pw");
  const auto first = service->AuthResult();
  ASSERT_EQ(service->ClockSkew(), 5000);
  const int64_t t = first.currentTime;
  ASSERT_EQ(first.expiration, t + kTokenLifetimeMs);
  const int64_t due = t + kTokenLifetimeMs - kTokenLifetimeMs / 10;

  // One millisecond before due in service time; localNow is shifted back by the skew so both
  // clocks agree on the moment.
  nowMs = due - 1;
  localNow = due - 1 - 5000;
  EXPECT_FALSE(service->RefreshIfDue());
  EXPECT_EQ(service->AuthToken(), first.authenticationToken);

  // At due, AuthToken itself refreshes. The new token has the same length but differs, and its
  // currentTime is the due time.
  nowMs = due;
  localNow = due - 5000;
  EXPECT_EQ(service->AuthToken().size(), first.authenticationToken.size());
  EXPECT_NE(service->AuthResult().authenticationToken, first.authenticationToken);
  EXPECT_EQ(service->AuthResult().currentTime, due);
  EXPECT_FALSE(service->RefreshIfDue());  // the new token has its whole lifetime ahead
}

TEST_F(SyncServiceTest, ARefreshUnderTheReadersLockLeavesTheUserForTheNextCall) {
  auto service = MakeService();
  service->Authenticate("bob", "bob-pw");
  CSRBase& db = store_.db();
  {
    CTran tran(db);
    CItem* base = tran.GetItem(db.aid(Wk::BASE_ITEM));
    ASSERT_NE(base, nullptr);
    // Privilege 9 is written directly so the test can see whether the refresh overwrites it with
    // bob's 3.
    ASSERT_TRUE(tran.SetUInt(*base, db.aid(Wk::USER_PRIVILEGELEVEL), 9));
    ASSERT_TRUE(tran.Commit(kCommitNoCsn));
  }
  const auto first = service->AuthResult();
  nowMs = localNow = first.currentTime + kTokenLifetimeMs - kTokenLifetimeMs / 10;

  // A service call made while the thread reads the database (as a run does
  // while it applies changes) must not wait for its own read lock.
  auto token = std::make_shared<std::promise<std::string>>();
  auto got = token->get_future();
  // Detached, so a hang cannot block the test. The promise is shared so it outlives this scope if
  // the thread never finishes.
  std::thread([&db, &service, token] {
    ReadLockGuard guard(db.lock());
    token->set_value(service->AuthToken());
  }).detach();
  if (got.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    ADD_FAILURE() << "the refresh waits for the database lock its own thread holds";
    // A stuck thread cannot be joined, so the process ends at once instead of hanging in teardown.
    std::_Exit(1);
  }
  EXPECT_NE(got.get(), first.authenticationToken);
  // The refresh under the read lock returned a new token but left the store at 9, deferring the
  // user's values.
  EXPECT_EQ(Stored(Wk::USER_PRIVILEGELEVEL), "9");
  // Without the lock the user's values reach the store.
  EXPECT_EQ(service->AuthToken(), service->AuthResult().authenticationToken);
  EXPECT_EQ(Stored(Wk::USER_PRIVILEGELEVEL), "3");
}

TEST_F(SyncServiceTest, ARefreshThatEndsAfterANewSignInDoesNotReplaceIt) {
  auto service = MakeService();
  service->Authenticate("alice", "alice-pw");
  const auto first = service->AuthResult();
  nowMs = localNow = first.currentTime + kTokenLifetimeMs - kTokenLifetimeMs / 10;
  // Holds back the request of the refresh started next, so the sign-in as bob completes while that
  // refresh is still in flight.
  Service().Server().InjectFault(service::Fault::kDelay, 1, 2000);
  std::thread refresh([&] { service->RefreshIfDue(); });  // its request is held back
  // Gives the refresh thread time to send its delayed request before the new sign-in starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  service->Authenticate("bob", "bob-pw");
  const std::string signedIn = service->AuthResult().authenticationToken;
  refresh.join();
  EXPECT_EQ(service->AuthResult().authenticationToken, signedIn);
  // Privilege 3 is bob's, so alice's late refresh result reached neither the token nor the store.
  EXPECT_EQ(Stored(Wk::USER_PRIVILEGELEVEL), "3");
  EXPECT_FALSE(service->NeedsSignIn("bob", false));
}

TEST_F(SyncServiceTest, AFailureClosingTheConnectionAfterSigningInIsIgnored) {
  auto service = MakeService();
  service->Authenticate("bob", "bob-pw");  // stores privilege 3
  // Signing in as a low-privilege user then closes the connection with a
  // third request; that one fails.
  Service().Server().InjectFault(service::Fault::kDelay, 2, 0);
  Service().Server().InjectFault(service::Fault::kStatus500);
  std::string text;
  bool hasText = false;
  EXPECT_EQ(service->AuthenticateForResult("alice", "alice-pw", text, hasText), kAuthSignedIn);
  // The failing close must not surface as text, and the streamed text is shown if it does.
  EXPECT_FALSE(hasText) << text;
  // Alice's privilege 1 replaced bob's 3 even though the close failed.
  EXPECT_EQ(Stored(Wk::USER_PRIVILEGELEVEL), "1");
  EXPECT_FALSE(service->NeedsSignIn("alice", false));
}

TEST_F(SyncServiceTest, AnExpiredTokenMakesTheNextRunSignIn) {
  auto service = MakeService();
  EXPECT_FALSE(service->RefreshIfDue());  // no token: nothing to refresh
  service->Authenticate("alice", "alice-pw");
  EXPECT_FALSE(service->NeedsSignIn("alice", false));
  // Once the token is expired, NeedsSignIn and RefreshDue both report it.
  service->ExpireAuthToken();
  EXPECT_TRUE(service->NeedsSignIn("alice", false));
  EXPECT_TRUE(service->RefreshDue());
}

TEST_F(SyncServiceTest, WithoutAHostTheConfiguredOneIsUsed) {
  platform::SettingsKey& settings = Global::Get()->Settings();
  const std::string host = "127.0.0.1:" + std::to_string(Service().Port());
  ASSERT_TRUE(settings.SetString(kServiceHostSetting, host));
  ASSERT_TRUE(settings.SetString(kConsumerKeySetting, ScrambleConsumerCredential("key")));
  // An empty host makes the constructor read kServiceHostSetting, and the consumer key also comes
  // from settings. Both settings are deleted right afterwards, so the checks below show the values
  // were taken during construction.
  CSyncService configured(&store_.db(), "", "Test client", "", "", "");
  settings.DeleteValue(kServiceHostSetting);
  settings.DeleteValue(kConsumerKeySetting);
  EXPECT_EQ(configured.address().host, "127.0.0.1");
  EXPECT_EQ(configured.address().port, Service().Port());
  // With an empty locale the ad language is "en".
  EXPECT_EQ(configured.adLanguage(), "en");
  configured.Authenticate("alice", "alice-pw");
  EXPECT_TRUE(configured.SignedIn());
  // With neither a host argument nor the setting, kDefaultServiceHost is used.
  EXPECT_EQ(CSyncService(nullptr, "", "", "", "", "").address().host, kDefaultServiceHost);
}

TEST_F(SyncServiceTest, AnEmptyClientNameStillIdentifiesTheClient) {
  auto service = MakeService(nullptr, "");
  service->Authenticate("alice", "alice-pw");
  EXPECT_TRUE(service->SignedIn());
}

// The service refuses the client's version: checkVersion answers false.
TEST(SyncServiceVersionTest, ARefusedClientVersionIsResultFourWithItsLine) {
  using apache::thrift::protocol::TBinaryProtocol;
  using apache::thrift::transport::TMemoryBuffer;
  // Builds a binary Thrift reply in which checkVersion answers false. It is pushed twice because
  // each of the two sign-in attempts below consumes one reply.
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  protocol.writeMessageBegin("checkVersion", apache::thrift::protocol::T_REPLY, 0);
  srapi::UserStore_checkVersion_result refused;
  refused.success = false;
  refused.__isset.success = true;
  refused.write(&protocol);
  protocol.writeMessageEnd();
  test::ScriptedHttpServer server;
  server.Push(test::ScriptedHttpServer::Thrift(buffer->getBufferAsString()));
  server.Push(test::ScriptedHttpServer::Thrift(buffer->getBufferAsString()));

  // No client name: checkVersion names the client anyway, the transport
  // keeps its own user agent.
  CSyncService service(nullptr, "127.0.0.1:" + std::to_string(server.port()), "",
                       ScrambleConsumerCredential("key"), ScrambleConsumerCredential("secret"), "");
  std::string text;
  bool hasText = false;
  EXPECT_EQ(service.AuthenticateForResult("alice", "alice-pw", text, hasText),
            kAuthVersionRejected);
  EXPECT_TRUE(hasText);
  // The text names the call that refused the client.
  EXPECT_EQ(text, "userStore.checkVersion");
  EXPECT_FALSE(service.SignedIn());
  try {
    service.Authenticate("alice", "alice-pw");
    ADD_FAILURE() << "signed in";
  } catch (...) {
    // The thrown exception maps to the user-facing line and error status 10.
    const auto described = DescribeSyncFailure(std::current_exception(), "127.0.0.1", 0);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->line,
              "Client protocol version is incompatible with the service, please upgrade client");
    EXPECT_EQ(described->errorStatus, 10u);
  }
  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);  // the password never left
  // The checkVersion request still carries a client name although the one given was empty.
  EXPECT_NE(received[0].body.find("No name client; Windows"), std::string::npos);
  EXPECT_EQ(received[0].body.find("alice-pw"), std::string::npos);
  // The transport's User-Agent stays its own default regardless of the client name.
  EXPECT_EQ(received[0].Header("User-Agent"), CCurlHttpTransport::kDefaultUserAgent);
}

}  // namespace
}  // namespace scrivora
