/*
 * Drives the libcurl HTTP transport against a scripted loopback server. Each test queues canned
 * replies, sends with write and flush, reads until a zero-length read, and checks the request as
 * received, the byte counters, the recorded errors and the retry waits. Make swaps the retry
 * sleeper for one that records each delay and then calls onSleep, so schedules are checked without
 * waiting and a server can start mid-retry. Failure turns a thrown transport exception into a
 * value so that its type and message can be compared.
 */
#include "sync/http_transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/transport/TTransportException.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"

namespace scrivora {
namespace {

using apache::thrift::transport::TTransportException;
using std::chrono::milliseconds;
using test::ScriptedHttpServer;

constexpr const char* kPath = "/srapi/note/s1";

// A transport to a loopback server whose retry delays are recorded instead of
// slept; `onSleep` runs on each recorded delay.
class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback requests must not go through a proxy of the test machine.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
  }

  std::unique_ptr<CCurlHttpTransport> Make(uint16_t port, std::string agent = "") {
    auto t = std::make_unique<CCurlHttpTransport>("127.0.0.1", port, kPath, std::move(agent));
    t->SetSleeper([this](milliseconds d) {
      sleeps.push_back(d);
      if (onSleep) onSleep();
    });
    t->open();
    return t;
  }

  static void Send(CCurlHttpTransport& t, const std::string& body) {
    // write only buffers the body; flush is what posts it, retrying on connection failures.
    t.write(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    t.flush();
  }

  // Reads what the transport serves until it reports the end of the body.
  static std::string ReadBody(CCurlHttpTransport& t) {
    std::string out;
    uint8_t buf[100];
    while (uint32_t n = t.read(buf, sizeof(buf))) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }

  // The exception a step throws, or nullopt.
  template <typename F>
  static std::optional<TTransportException> Failure(F&& step) {
    // Only transport exceptions become a value; any other exception still propagates.
    try {
      step();
    } catch (const TTransportException& e) {
      return e;
    }
    return std::nullopt;
  }

  std::vector<milliseconds> sleeps;
  std::function<void()> onSleep;
};

TEST_F(HttpTransportTest, PostsTheRequestFormAndCountsBytes) {
  ScriptedHttpServer server;
  server.Push(ScriptedHttpServer::Thrift("first reply"));
  server.Push(ScriptedHttpServer::Thrift(""));
  auto t = Make(server.port(), "Client 1.0");
  // Requests a Connection: close header, which is checked on the first request below.
  t->SetConnectionClose();
  // The length argument keeps the embedded zero byte, which a C string would cut after two bytes,
  // so all 9 bytes are sent.
  Send(*t, std::string("\x80\x01\x00\x01 body", 9));
  EXPECT_EQ(ReadBody(*t), "first reply");
  EXPECT_EQ(ReadBody(*t), "");  // the body is served once
  Send(*t, "second");
  EXPECT_EQ(ReadBody(*t), "");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  const auto& first = received[0];
  EXPECT_EQ(first.requestLine, std::string("POST ") + kPath + " HTTP/1.1");
  EXPECT_EQ(first.body, std::string("\x80\x01\x00\x01 body", 9));
  EXPECT_EQ(first.Header("Content-Type"), "application/x-thrift");
  EXPECT_EQ(first.Header("Content-Length"), "9");
  EXPECT_EQ(first.Header("User-Agent"), "Client 1.0");
  EXPECT_EQ(first.Header("Connection"), "close");
  // Absent headers read as "-", so neither an Expect nor an Accept header may be sent.
  EXPECT_EQ(first.Header("Expect"), "-");
  EXPECT_EQ(first.Header("Accept"), "-");
  // The close flag is one-shot.
  EXPECT_EQ(received[1].Header("Connection"), "-");
  EXPECT_EQ(received[1].body, "second");

  // 9 bytes of the first body plus 6 of "second".
  EXPECT_EQ(t->BytesSent(), 9u + 6u);
  // 11 is the length of "first reply"; the empty second reply adds nothing.
  EXPECT_EQ(t->BytesReceived(), 11u);
  EXPECT_EQ(t->LastHttpStatus(), 200);
  EXPECT_EQ(t->LastNetworkError(), 0u);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(HttpTransportTest, AddressesAndUserAgentDefaults) {
  const CCurlHttpTransport plain("host", 0, "/p", "");
  // Port 0 falls back to plain HTTP on 80, while 443 below switches to HTTPS.
  EXPECT_EQ(plain.Url(), "http://host:80/p");
  EXPECT_EQ(plain.UserAgent(), CCurlHttpTransport::kDefaultUserAgent);
  const CCurlHttpTransport secure("host", 443, "/srapi/user", "Notes; Linux");
  EXPECT_EQ(secure.Url(), "https://host:443/srapi/user");
  EXPECT_EQ(secure.UserAgent(), "Notes; Linux");
}

TEST_F(HttpTransportTest, RefusedConnectionsAreRetriedWithGrowingDelays) {
  const uint16_t port = ScriptedHttpServer::FreePort();
  std::unique_ptr<ScriptedHttpServer> server;
  // The service comes up during the third wait: the fourth attempt gets through.
  onSleep = [&] {
    // The callback runs after the delay is recorded, so a size of 3 means the third wait; the
    // server is built on the reserved free port.
    if (sleeps.size() == 3) server = std::make_unique<ScriptedHttpServer>(port);
  };
  auto t = Make(port);
  Send(*t, "hello");
  // Each delay doubles from 125 ms, one per refused attempt.
  EXPECT_EQ(sleeps,
            (std::vector<milliseconds>{milliseconds(125), milliseconds(250), milliseconds(500)}));
  // The error of the earlier attempts stays recorded.
  EXPECT_EQ(t->LastNetworkError(), 12029u);
  EXPECT_EQ(server->received().size(), 1u);
  // Only the delivered attempt counts: 5 bytes, not 5 for each refused try.
  EXPECT_EQ(t->BytesSent(), 5u);
}

TEST_F(HttpTransportTest, GivesUpAfterFiveAttempts) {
  auto t = Make(ScriptedHttpServer::FreePort());
  const auto e = Failure([&] { Send(*t, "hello"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getType(), TTransportException::BAD_ARGS);
  EXPECT_STREQ(e->what(), "Can't send HTTP request, error: INTERNET_CANNOT_CONNECT");
  // Five doubling waits, 125 to 2000 ms, are recorded before the transport gives up with BAD_ARGS
  // and its connect error name.
  EXPECT_EQ(sleeps,
            (std::vector<milliseconds>{milliseconds(125), milliseconds(250), milliseconds(500),
                                       milliseconds(1000), milliseconds(2000)}));
  EXPECT_EQ(t->BytesSent(), 0u);
}

TEST_F(HttpTransportTest, ARequestThatFailedIsNotSentAgainWithTheNextOne) {
  const uint16_t port = ScriptedHttpServer::FreePort();
  auto t = Make(port);
  ASSERT_TRUE(Failure([&] { Send(*t, "password=secret"); }));
  // The server appears on the same port only after the failure, so anything it receives comes from
  // the next send.
  ScriptedHttpServer server(port);
  Send(*t, "next");
  ASSERT_EQ(server.received().size(), 1u);
  // The failed body is dropped along with its failure instead of being prefixed to the next
  // request.
  EXPECT_EQ(server.received()[0].body, "next");
}

TEST_F(HttpTransportTest, ResetConnectionsAreRetried) {
  ScriptedHttpServer server;
  ScriptedHttpServer::Reply reset;
  reset.action = ScriptedHttpServer::Reply::kReset;
  server.Push(reset);
  server.Push(reset);
  server.Push(ScriptedHttpServer::Thrift("ok"));
  auto t = Make(server.port());
  Send(*t, "x");
  EXPECT_EQ(ReadBody(*t), "ok");
  // Two resets cost two waits; the third attempt gets the reply, and the server sees all three
  // requests.
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(125), milliseconds(250)}));
  EXPECT_EQ(t->LastNetworkError(), 12031u);
  EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(HttpTransportTest, RepliesThatAreNotAThriftBodyFailTheRead) {
  std::string page = "<html>";
  while (page.size() < 5000) page += "<p>sign in</p>";
  ScriptedHttpServer::Reply bad500;
  bad500.statusLine = "HTTP/1.1 500 Internal Server Error";
  ScriptedHttpServer::Reply bad401;
  bad401.statusLine = "HTTP/1.1 401 Unauthorized";
  ScriptedHttpServer::Reply noType;
  noType.headers.clear();
  ScriptedHttpServer::Reply partial = ScriptedHttpServer::Thrift(std::string(3000, 'x'));
  // The server sends 1000 bytes of the 3000-byte body and stops, so the read ends early with
  // END_OF_FILE.
  partial.action = ScriptedHttpServer::Reply::kPartial;
  partial.partialBytes = 1000;
  const std::string sep = "\n-----------\n";
  struct Case {
    const char* name;
    ScriptedHttpServer::Reply reply;
    TTransportException::TTransportExceptionType kind;
    std::string text;
  };
  // Status errors are INTERRUPTED; any content type other than exactly application/x-thrift,
  // including one with a parameter or in other letter case, is CORRUPTED_DATA; a short body is
  // END_OF_FILE.
  const Case cases[] = {
      {"status 500", bad500, TTransportException::INTERRUPTED,
       "HTTP request failed, code: 500, error: Internal Server Error"},
      {"status 401 (no credentials dialog here)", bad401, TTransportException::INTERRUPTED,
       "HTTP request failed, code: 401, error: Unauthorized"},
      {"html page", ScriptedHttpServer::WithType("text/html; charset=UTF-8", page),
       TTransportException::CORRUPTED_DATA,
       "Received unexpected content type: text/html; charset=UTF-8" + sep + page.substr(0, 4096) +
           sep},
      {"content type with a parameter",
       ScriptedHttpServer::WithType("application/x-thrift; charset=binary", "x"),
       TTransportException::CORRUPTED_DATA,
       "Received unexpected content type: application/x-thrift; charset=binary"},
      {"content type in other case", ScriptedHttpServer::WithType("Application/X-Thrift", "x"),
       TTransportException::CORRUPTED_DATA,
       "Received unexpected content type: Application/X-Thrift"},
      {"no content type", noType, TTransportException::CORRUPTED_DATA,
       "Can't query HTTP request info (content type), error: HTTP_HEADER_NOT_FOUND"},
      {"body cut short", partial, TTransportException::END_OF_FILE,
       "Can't read from Internet, error: INTERNET_CONNECTION_ABORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Push(c.reply);
    auto t = Make(server.port());
    Send(*t, "request");  // a bad reply still means the request was sent
    const auto e = Failure([&] { ReadBody(*t); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getType(), c.kind);
    EXPECT_EQ(std::string(e->what()), c.text);
    // Rejected replies leave the received count at zero; 7 is the length of "request".
    EXPECT_EQ(t->BytesReceived(), 0u);
    EXPECT_EQ(t->BytesSent(), 7u);
  }
}

TEST_F(HttpTransportTest, StalledReplyTimesOut) {
  ScriptedHttpServer server;
  ScriptedHttpServer::Reply silent;
  silent.action = ScriptedHttpServer::Reply::kSilent;
  server.Push(silent);
  auto t = Make(server.port());
  // Sets all three limits to one second so that the silent server's stall ends quickly.
  t->SetTimeouts({milliseconds(1000), milliseconds(1000), milliseconds(1000)});
  const auto e = Failure([&] { Send(*t, "x"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getType(), TTransportException::BAD_ARGS);
  EXPECT_STREQ(e->what(), "Can't send HTTP request, error: INTERNET_TIMEOUT");
  EXPECT_EQ(t->LastNetworkError(), 12002u);
  // A timeout is not retried: no wait is recorded, and the send fails with BAD_ARGS at once.
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(HttpTransportTest, MisuseFailsWithNotOpenOrAlreadyOpen) {
  // No request is ever sent here, so port 1 is never contacted.
  CCurlHttpTransport t("127.0.0.1", 1, "/", "");
  uint8_t b[4] = {};
  const std::pair<const char*, std::function<void()>> closed[] = {
      {"write", [&] { t.write(b, 1); }},
      {"flush", [&] { t.flush(); }},
      {"read", [&] { t.read(b, 1); }},
  };
  for (const auto& [text, step] : closed) {
    SCOPED_TRACE(text);
    const auto e = Failure(step);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getType(), TTransportException::NOT_OPEN);
    EXPECT_STREQ(e->what(), text);
  }
  t.open();
  EXPECT_TRUE(t.isOpen());
  const auto reopen = Failure([&] { t.open(); });
  ASSERT_TRUE(reopen);
  EXPECT_STREQ(reopen->what(), "open");
  // Open, but nothing was sent yet.
  const auto early = Failure([&] { t.read(b, 1); });
  ASSERT_TRUE(early);
  EXPECT_STREQ(early->what(), "read");
  t.close();
  EXPECT_FALSE(t.isOpen());
}

}  // namespace
}  // namespace scrivora
