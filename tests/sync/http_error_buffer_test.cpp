// The transport hands libcurl a buffer for its failure texts. libcurl keeps
// that pointer after the request returns and writes through it on a later
// failure, so it must never name a frame that has returned. This program
// watches the buffer by interposing libcurl's option setter, which is why it
// is a test program of its own.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/transport/TTransportException.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "support/scripted_http_server.h"
#include "sync/http_transport.h"

namespace {

// The error buffer last given to libcurl, and whether one was given at all.
char* g_errorBuffer = nullptr;
bool g_errorBufferSet = false;

}  // namespace

// Forwards every option unchanged, noting CURLOPT_ERRORBUFFER on the way.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<Setopt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* pointer = va_arg(args, void*);
    if (option == CURLOPT_ERRORBUFFER) {
      g_errorBuffer = static_cast<char*>(pointer);
      g_errorBufferSet = true;
    }
    rc = real(handle, option, pointer);
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

namespace scrivora {
namespace {

using test::ScriptedHttpServer;

// After a request returns, libcurl holds either no error buffer or one inside
// the transport, which outlives every request it sends.
void ExpectNoBufferInAFinishedFrame(const CCurlHttpTransport& t) {
  ASSERT_TRUE(g_errorBufferSet);
  const auto* begin = reinterpret_cast<const char*>(&t);
  EXPECT_TRUE(g_errorBuffer == nullptr ||
              (g_errorBuffer >= begin && g_errorBuffer < begin + sizeof(CCurlHttpTransport)))
      << "libcurl keeps an error buffer outside the transport";
}

TEST(HttpErrorBuffer, NoRequestLeavesLibcurlABufferInAFrameThatReturned) {
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  ScriptedHttpServer server;
  server.Push(ScriptedHttpServer::Thrift("reply"));
  const std::string body = "request";
  auto t = std::make_unique<CCurlHttpTransport>("127.0.0.1", server.port(), "/srapi/user", "");
  t->SetSleeper([](std::chrono::milliseconds) {});
  t->open();

  t->write(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
  t->flush();
  ExpectNoBufferInAFinishedFrame(*t);

  // A request that fails fills the buffer with libcurl's text on the way.
  auto refused = std::make_unique<CCurlHttpTransport>("127.0.0.1", ScriptedHttpServer::FreePort(),
                                                      "/srapi/user", "");
  refused->SetSleeper([](std::chrono::milliseconds) {});
  refused->open();
  refused->write(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
  EXPECT_THROW(refused->flush(), apache::thrift::transport::TTransportException);
  ExpectNoBufferInAFinishedFrame(*refused);
}

}  // namespace
}  // namespace scrivora
