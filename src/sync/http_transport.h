#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <thrift/transport/TVirtualTransport.h>

struct curl_slist;

namespace scrivora {

// Waits between attempts of a request; tests install one that records.
using RetrySleeper = std::function<void(std::chrono::milliseconds)>;

// The Windows Internet error a libcurl failure code reads as; `message` (curl's
// error buffer) tells certificate failures apart. Thread-safe.
uint32_t InternetErrorOfCurl(int code, const char* message);
// Initialises libcurl once per process before the first handle. Thread-safe.
void CurlGlobalInit();

// Connect, send and receive limits of one request. libcurl has no separate
// send and receive timeouts: a transfer that moves no byte for the longer of
// the two is abandoned.
struct HttpTimeouts {
  std::chrono::milliseconds connect{60'000};
  std::chrono::milliseconds send{60'000};
  std::chrono::milliseconds receive{300'000};
};

// The Thrift transport of the service clients: each flushed request message is
// one HTTP POST (libcurl) to the service path, and the response body feeds the
// following reads. Connection refusals and resets are retried five times with
// delays of 125, 250, 500, 1000 and 2000 ms; failures are TTransportExceptions
// whose kinds and texts say what went wrong, network failures named by their
// Windows Internet error codes. TLS peers are always verified; proxies come
// from the standard environment variables (http_proxy, https_proxy, no_proxy).
// Not thread-safe: one thread at a time uses a client, its protocol and this.
class CCurlHttpTransport : public apache::thrift::transport::TVirtualTransport<CCurlHttpTransport> {
 public:
  // `port` 0 means 80. `userAgent` is the client name; empty sends the
  // transport's own default. The connection uses TLS when the port is 443
  // unless SetSecure says otherwise.
  CCurlHttpTransport(std::string host, uint16_t port, std::string path, std::string userAgent);
  ~CCurlHttpTransport() override;
  CCurlHttpTransport(const CCurlHttpTransport&) = delete;
  CCurlHttpTransport& operator=(const CCurlHttpTransport&) = delete;

  bool isOpen() const override;
  void open() override;
  void close() override;
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  void flush() override;
  const uint8_t* borrow(uint8_t* buf, uint32_t* len);
  void consume(uint32_t len);

  // One-shot: the next request goes out with "Connection: close" and its
  // connection is not kept.
  void SetConnectionClose() { connectionClose_ = true; }
  void SetSecure(bool secure);
  // A CA bundle to verify the service against instead of the system's.
  void SetCaFile(std::string path) { caFile_ = std::move(path); }
  void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }
  void SetSleeper(RetrySleeper sleeper) { sleeper_ = std::move(sleeper); }
  // While `*flag` is set (by any thread), a request under way ends within
  // about a second, and none is made or retried, with the cancelled
  // operation's failure. The flag must outlive the transport's requests.
  void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t BytesReceived() const { return bytesReceived_; }
  long LastHttpStatus() const { return lastStatus_; }
  uint32_t LastNetworkError() const { return lastNetworkError_; }
  // Bytes of the current reply not read yet (0 before the reply is fetched).
  uint64_t UnreadBytes() const { return readBuffer_.size() - readPos_; }
  const std::string& UserAgent() const { return userAgent_; }
  const std::string& Url() const { return url_; }

  // Sent when the client name is empty.
  static constexpr const char* kDefaultUserAgent = "Scrivora/0.1 (Linux; libcurl)";
  static constexpr const char* kThriftContentType = "application/x-thrift";

 private:
  struct Response {
    std::string statusText;
    std::string contentType;
    bool hasContentType = false;
    std::string body;
    uint32_t readError = 0;  // a failure while the body arrived
  };
  struct Attempt;

  Attempt Perform(curl_slist* headers, bool closeConnection);
  void FetchResponse();
  void UpdateUrl();

  std::string host_;
  uint16_t port_;
  std::string path_;
  std::string userAgent_;
  std::string url_;
  bool secure_;
  std::string caFile_;
  HttpTimeouts timeouts_;
  RetrySleeper sleeper_;
  const std::atomic<bool>* abort_ = nullptr;

  void* curl_ = nullptr;  // CURL*, the open connection
  // libcurl's failure text of a request. libcurl keeps the pointer until the
  // next reset or the handle's cleanup, so it lives as long as the handle.
  std::array<char, 256> errorText_{};
  bool connectionClose_ = false;
  bool requestSent_ = false;
  bool responseFetched_ = false;
  std::string writeBuffer_;
  std::string readBuffer_;
  size_t readPos_ = 0;
  Response response_;
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  long lastStatus_ = 0;
  uint32_t lastNetworkError_ = 0;
};

}  // namespace scrivora
