#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace scrivora {

// Fetches advertisement images with HTTP GET (libcurl). One session per
// object: opened on the first download and closed when the object goes, so
// the downloads of one advertisement refresh share their connections. Every
// request skips caches, waits at most 30 seconds to connect and for data to
// move and at most kDeadline in all, needs a Content-Length and a status of
// 200 to 299, and reads the body to its end. The address comes from the
// service, so only http and https addresses are fetched, bodies over
// kMaxImageBytes are refused and a set cancel check stops the transfer.
// Proxies come from the standard environment variables; TLS peers are always
// verified. Not thread-safe.
class CImageDownloader {
 public:
  // `userAgent` is the client name; empty sends kDefaultUserAgent.
  explicit CImageDownloader(std::string userAgent);
  ~CImageDownloader();
  CImageDownloader(const CImageDownloader&) = delete;
  CImageDownloader& operator=(const CImageDownloader&) = delete;

  // The body of `url` in `bytes`; false with a text naming the network error
  // or the status in `error`.
  bool Download(const std::string& url, std::string& bytes, std::string& error);

  const std::string& userAgent() const { return userAgent_; }
  // A CA bundle to verify servers against instead of the system's.
  void SetCaFile(std::string path) { caFile_ = std::move(path); }
  // Asked while a download runs; true abandons it. Must not throw.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  static constexpr const char* kDefaultUserAgent = "No name client; Windows";
  static constexpr std::chrono::seconds kTimeout{30};
  // The longest a whole download may take.
  static constexpr std::chrono::seconds kDeadline{120};
  static constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;

 private:
  bool Open(std::string& error);

  std::string userAgent_;
  std::string caFile_;
  std::function<bool()> cancelled_;
  void* curl_ = nullptr;  // CURL*, the session
  // libcurl's failure text of the last download; the session keeps pointing
  // at it.
  std::array<char, 256> errorText_{};
};

}  // namespace scrivora
