// Image downloads against a scripted loopback server.
#include "sync/image_download.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scripted_http_server.h"

namespace scrivora {
namespace {

using test::ScriptedHttpServer;

// The body each successful case expects back byte for byte. The loop also checks that a failed
// download leaves the output empty rather than partly filled or stale.
const std::string kPng = "\x89PNG\r\n\x1a\n-image-";

// Starts from a reply typed image/png and overwrites its status line, so one helper serves both
// success and error statuses.
ScriptedHttpServer::Reply Image(std::string status, std::string body) {
  ScriptedHttpServer::Reply reply = ScriptedHttpServer::WithType("image/png", std::move(body));
  reply.statusLine = std::move(status);
  return reply;
}

TEST(ImageDownloadTest, OutcomesOfOneDownload) {
  ScriptedHttpServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ScriptedHttpServer::Reply noLength = Image("HTTP/1.1 200 OK", kPng);
  // Without a Content-Length header the download fails with a header-not-found error instead of
  // reading to the end of the stream, as the "no length" case expects.
  noLength.sendLength = false;
  ScriptedHttpServer::Reply cutShort = Image("HTTP/1.1 200 OK", kPng);
  // The server stops after partialBytes (4) bytes of the body, and the case expects a
  // connection-aborted read error rather than a short image.
  cutShort.action = ScriptedHttpServer::Reply::kPartial;
  cutShort.partialBytes = 4;
  // The address comes from the service: what it serves is bounded.
  ScriptedHttpServer::Reply announcedTooLarge = Image("HTTP/1.1 200 OK", kPng);
  // The automatic length is switched off and replaced by a header claiming kMaxImageBytes + 1,
  // while the body stays a few bytes long, so only the announced size can trigger the size
  // refusal.
  announcedTooLarge.sendLength = false;
  announcedTooLarge.headers.push_back("Content-Length: " +
                                      std::to_string(CImageDownloader::kMaxImageBytes + 1));
  ScriptedHttpServer::Reply sentTooLarge =
      Image("HTTP/1.1 200 OK", std::string(CImageDownloader::kMaxImageBytes + 1, 'x'));
  // Here the oversized body itself is sent with no length header, yet the expected error is still
  // the size limit, not the missing-length error the "no length" case gets.
  sentTooLarge.sendLength = false;
  const std::string tooLarge =
      "Image larger than " + std::to_string(CImageDownloader::kMaxImageBytes) + " bytes";
  // A port from FreePort with no server behind it, so opening the URL fails with
  // INTERNET_CANNOT_CONNECT. No reply is pushed for it.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(ScriptedHttpServer::FreePort()) + "/a.png";
  // reply is nullopt for cases that fail before any request reaches the server. Pushing nothing
  // for them keeps the server's queue in step with the cases that do fetch.
  struct Case {
    const char* name;
    std::string url;
    std::optional<ScriptedHttpServer::Reply> reply;
    std::string error;  // empty: the download succeeds with kPng
    bool cancelled = false;
  };
  const Case cases[] = {
      {"ok", base + "/a.png", Image("HTTP/1.1 200 OK", kPng), ""},
      {"accepted", base + "/a.png", Image("HTTP/1.1 203 Non-Authoritative", kPng), ""},
      {"not found", base + "/a.png", Image("HTTP/1.1 404 Not Found", "gone"),
       "HTTP request failed, code: 404"},
      {"no length", base + "/a.png", noLength,
       "Can't query HTTP request info (content length), error: HTTP_HEADER_NOT_FOUND"},
      {"cut short", base + "/a.png", cutShort,
       "Can't read from Internet, error: INTERNET_CONNECTION_ABORTED"},
      {"closed port", closed, std::nullopt, "Can't open URL, error: INTERNET_CANNOT_CONNECT"},
      // The address comes from the service: nothing but the web is fetched.
      {"local file", "file:///etc/hostname", std::nullopt,
       "Can't open URL, error: INTERNET_UNRECOGNIZED_SCHEME"},
      {"announced too large", base + "/a.png", announcedTooLarge, tooLarge},
      {"sent too large", base + "/a.png", sentTooLarge, tooLarge},
      {"cancelled", base + "/a.png", std::nullopt,
       "Can't open URL, error: INTERNET_OPERATION_CANCELLED", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case pushes at most one reply and downloads once, so replies are consumed in case
    // order.
    if (c.reply) server.Push(*c.reply);
    // A fresh downloader per case, built with an empty client name, so a cancel check set in one
    // case cannot reach later ones.
    CImageDownloader downloader("");
    // The check answers true at once, so the download stops before the URL is opened, which gives
    // the "Can't open URL" cancelled error.
    if (c.cancelled) downloader.SetCancelCheck([] { return true; });
    // bytes starts as "stale" so the check below shows that a failure clears it and a success
    // replaces it.
    std::string bytes = "stale", error;
    const bool ok = downloader.Download(c.url, bytes, error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bytes, ok ? kPng : "");
  }
}

TEST(ImageDownloadTest, OneSessionPerDownloaderWithItsUserAgent) {
  ScriptedHttpServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ad.gif";
  struct Case {
    std::string clientName;
    std::string userAgent;
  };
  for (const Case& c : {Case{"", "No name client; Windows"}, Case{"Desk 1.0", "Desk 1.0"}}) {
    SCOPED_TRACE(c.userAgent);
    const int connections = server.connections();
    const size_t requests = server.received().size();
    {
      CImageDownloader downloader(c.clientName);
      for (int i = 0; i < 2; ++i) {
        server.Push(Image("HTTP/1.1 200 OK", kPng));
        std::string bytes, error;
        ASSERT_TRUE(downloader.Download(url, bytes, error)) << error;
      }
    }
    EXPECT_EQ(server.connections(), connections + 1);
    const auto received = server.received();
    ASSERT_EQ(received.size(), requests + 2);
    const auto& request = received.back();
    EXPECT_EQ(request.requestLine, "GET /ad.gif HTTP/1.1");
    EXPECT_EQ(request.Header("User-Agent"), c.userAgent);
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  }
}

}  // namespace
}  // namespace scrivora
