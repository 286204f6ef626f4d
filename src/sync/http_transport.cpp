/*
 * Carries Thrift requests as HTTP POSTs through libcurl and translates libcurl failures into
 * Internet error codes. write collects the request, and flush sends it with fixed headers,
 * retrying some failures. read then serves the reply body from a buffer, checking status and
 * content type on its first call. One easy handle, made by open and freed by close, is reset and
 * reused for every request. An optional abort flag cancels an attempt before it starts or while it
 * runs.
 */
#include "sync/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "sync/internet_error.h"

namespace scrivora {

using apache::thrift::transport::TTransportException;

namespace {

// Overwrites a request's bytes (all the buffer ever held) and empties it.
void WipeRequest(std::string& request) {
  // Clears the whole capacity, not just the size, so bytes left over from an earlier, longer
  // request are overwritten too.
  explicit_bzero(request.data(), request.capacity());
  request.clear();
}

constexpr int kMaxAttempts = 5;
// Indexed by attempt number: 125 ms after the first failed attempt, up to 2000 ms after the fifth.
constexpr std::array<std::chrono::milliseconds, kMaxAttempts> kRetryDelays = {
    std::chrono::milliseconds(125), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};

// The longest status text and content type the transport takes from a reply.
constexpr size_t kMaxHeaderText = 255;
// How much of an HTML error page goes into the failure text.
constexpr size_t kHtmlExcerpt = 4096;

// How a curl failure reads as a Windows Internet error. A failure that
// libcurl only reports after the reply's headers arrived is a failure to read
// the body (see Perform).
struct CurlErrorMapping {
  CURLcode code;
  uint32_t error;
};
// Searched in order by InternetErrorOfCurl; any code not listed becomes kInternetInternalError.
constexpr CurlErrorMapping kCurlErrors[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, kInternetUnrecognizedScheme},
    {CURLE_URL_MALFORMAT, kInternetInvalidUrl},
    {CURLE_COULDNT_RESOLVE_PROXY, kInternetNameNotResolved},
    {CURLE_COULDNT_RESOLVE_HOST, kInternetNameNotResolved},
    {CURLE_COULDNT_CONNECT, kInternetCannotConnect},
    {CURLE_WEIRD_SERVER_REPLY, kHttpInvalidServerResponse},
    {CURLE_PARTIAL_FILE, kInternetConnectionAborted},
    {CURLE_OPERATION_TIMEDOUT, kInternetTimeout},
    {CURLE_SSL_CONNECT_ERROR, kInternetSecurityChannelError},
    {CURLE_ABORTED_BY_CALLBACK, kInternetOperationCancelled},
    {CURLE_GOT_NOTHING, kInternetConnectionReset},
    {CURLE_SEND_ERROR, kInternetConnectionReset},
    {CURLE_RECV_ERROR, kInternetConnectionReset},
    {CURLE_SSL_CERTPROBLEM, kInternetSecurityChannelError},
    {CURLE_SSL_CIPHER, kInternetSecurityChannelError},
    {CURLE_SSL_CACERT_BADFILE, kInternetInvalidCa},
    {CURLE_SSL_ISSUER_ERROR, kInternetInvalidCa},
    {CURLE_HTTP2, kHttpInvalidServerResponse},
};

// A certificate the peer check refused: its name, date or issuer, told apart
// by curl's message.
uint32_t CertificateError(const char* message) {
  // The name is checked first, then the dates, then revocation; any other refusal counts as an
  // untrusted issuer.
  if (std::strstr(message, "subject name") || std::strstr(message, "does not match")) {
    return kInternetSecCertCnInvalid;
  }
  if (std::strstr(message, "expired") || std::strstr(message, "not yet valid")) {
    return kInternetSecCertDateInvalid;
  }
  if (std::strstr(message, "revoked")) return kInternetSecCertRevoked;
  return kInternetInvalidCa;
}

// Header lines end with CR LF, so the end also sheds those characters; the start sheds only spaces
// and tabs.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void DefaultSleep(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
}

// The request's header list, freed at scope exit.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    // curl_slist_append returns null on failure without altering the old list, so list keeps it
    // for the destructor to free.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

uint32_t InternetErrorOfCurl(int code, const char* message) {
  const auto curlCode = static_cast<CURLcode>(code);
  // Every peer verification failure has this one code, so curl's message text decides which
  // certificate error is reported.
  if (curlCode == CURLE_PEER_FAILED_VERIFICATION) return CertificateError(message);
  for (const auto& m : kCurlErrors) {
    if (m.code == curlCode) return m.error;
  }
  return kInternetInternalError;
}

void CurlGlobalInit() {
  static std::once_flag once;
  // curl_global_init runs once per process, before the first easy handle, on whichever thread
  // arrives first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The outcome of one send: the mapped error (0 for success), the status.
struct CCurlHttpTransport::Attempt {
  uint32_t error = 0;
  long status = 0;
};

CCurlHttpTransport::CCurlHttpTransport(std::string host, uint16_t port, std::string path,
                                       std::string userAgent)
    : host_(std::move(host)),
      port_(port == 0 ? 80 : port),
      path_(std::move(path)),
      userAgent_(userAgent.empty() ? std::string(kDefaultUserAgent) : std::move(userAgent)),
      secure_(port_ == 443),
      sleeper_(DefaultSleep) {
  UpdateUrl();
}

void CCurlHttpTransport::SetSecure(bool secure) {
  secure_ = secure;
  UpdateUrl();
}

void CCurlHttpTransport::UpdateUrl() {
  url_ =
      std::string(secure_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + path_;
}

CCurlHttpTransport::~CCurlHttpTransport() {
  close();
  WipeRequest(writeBuffer_);
}

bool CCurlHttpTransport::isOpen() const {
  return curl_ != nullptr;
}

void CCurlHttpTransport::open() {
  if (isOpen()) throw TTransportException(TTransportException::UNKNOWN, "open");
  CurlGlobalInit();
  curl_ = curl_easy_init();
  if (!curl_) {
    throw TTransportException(
        TTransportException::BAD_ARGS,
        "Can't open Internet, error: " + InternetErrorText(kInternetInternalError));
  }
}

void CCurlHttpTransport::close() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
  requestSent_ = false;
}

void CCurlHttpTransport::write(const uint8_t* buf, uint32_t len) {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, "write");
  // Nothing is sent here; flush posts everything appended since the last flush as one body.
  writeBuffer_.append(reinterpret_cast<const char*>(buf), len);
}

uint32_t CCurlHttpTransport::read(uint8_t* buf, uint32_t len) {
  if (!isOpen() || !requestSent_) throw TTransportException(TTransportException::NOT_OPEN, "read");
  // Once the buffer is drained, the first call fetches and checks the reply. Later calls return 0
  // to mark its end, even after that check threw.
  if (readPos_ >= readBuffer_.size()) {
    readBuffer_.clear();
    readPos_ = 0;
    if (responseFetched_) return 0;
    FetchResponse();
  }
  // Returns at most len bytes, fewer when less is buffered; a reply with an empty body yields 0 at
  // once.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, readBuffer_.size() - readPos_));
  std::memcpy(buf, readBuffer_.data() + readPos_, n);
  readPos_ += n;
  return n;
}

const uint8_t* CCurlHttpTransport::borrow(uint8_t*, uint32_t* len) {
  const size_t available = readBuffer_.size() - readPos_;
  // Returns a pointer only when at least *len bytes are already buffered, and then reports all of
  // them in *len. It never fetches, so before the first read it returns null.
  if (available == 0 || available < *len) return nullptr;
  *len = static_cast<uint32_t>(std::min<size_t>(available, UINT32_MAX));
  return reinterpret_cast<const uint8_t*>(readBuffer_.data() + readPos_);
}

void CCurlHttpTransport::consume(uint32_t len) {
  // readPos_ never passes the buffer's size, so this difference cannot wrap; consuming more than
  // is buffered throws.
  if (len > readBuffer_.size() - readPos_) {
    throw TTransportException(TTransportException::BAD_ARGS, "consume");
  }
  readPos_ += len;
}

CCurlHttpTransport::Attempt CCurlHttpTransport::Perform(curl_slist* headers, bool closeConnection) {
  CURL* c = static_cast<CURL*>(curl_);
  response_ = Response{};
  static_assert(sizeof(errorText_) >= CURL_ERROR_SIZE);
  errorText_[0] = '\0';

  // The handle is reused across requests, so its options are cleared and set again in full each
  // time.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so writeBuffer_ must stay unchanged until curl_easy_perform
  // returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, writeBuffer_.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(writeBuffer_.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_.data());
  // Redirects are not followed: a 3xx reply comes back as the final status and fails the 2xx check
  // on the first read.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, closeConnection ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  // No total timeout is set. A transfer is aborted once it stays below 1 byte per second for the
  // longer of the two timeouts, rounded up to whole seconds: 1500 ms gives 2 s, and 0 ms gives 1
  // s.
  const auto stall = std::max(timeouts_.send, timeouts_.receive);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   std::max<long>(1, static_cast<long>((stall.count() + 999) / 1000)));
  // The reply is kept as it arrives; the transport reads it like a stream later.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response_);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* r) -> size_t {
        static_cast<Response*>(r)->body.append(p, n);
        return n;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response_);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* r) -> size_t {
        auto* response = static_cast<Response*>(r);
        const std::string_view line(p, n);
        if (line.starts_with("HTTP/")) {
          // A new status line (an interim reply before the final one): start over.
          *response = Response{};
          // For example, in "HTTP/1.1 200 OK\r\n" the first space precedes the code and the second
          // precedes "OK", which becomes the status text, cut to 255 characters.
          const size_t code = line.find(' ');
          const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
          if (text != std::string_view::npos) {
            response->statusText =
                std::string(Trim(line.substr(text + 1)).substr(0, kMaxHeaderText));
          }
        } else if (StartsWithNoCase(line, "Content-Type:")) {
          // Skips the 13 characters of "Content-Type:". The value is kept at full length so
          // FetchResponse can refuse an overlong one.
          response->contentType = std::string(Trim(line.substr(13)));
          response->hasContentType = true;
        }
        return n;
      });

  if (abort_) {
    // When the callback returns nonzero, libcurl stops with CURLE_ABORTED_BY_CALLBACK, which maps
    // to kInternetOperationCancelled; the flag is polled while the transfer runs.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort_);
    curl_easy_setopt(
        c, CURLOPT_XFERINFOFUNCTION,
        +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        });
  }

  Attempt attempt;
  const CURLcode rc = curl_easy_perform(c);
  // The status is read even on failure: a nonzero one separates a broken body from a failed send.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &attempt.status);
  if (rc == CURLE_OK) return attempt;
  const uint32_t error = InternetErrorOfCurl(rc, errorText_.data());
  if (attempt.status != 0) {
    // The reply's headers arrived, so the request was sent; what broke was
    // the body, which the first read reports.
    response_.readError = error;
    return attempt;
  }
  attempt.error = error;
  return attempt;
}

void CCurlHttpTransport::flush() {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, "flush");
  // The request (it may hold a password or a token) is wiped once sent or
  // given up; a failed one is never sent with the next.
  struct Wipe {
    std::string& request;
    ~Wipe() { WipeRequest(request); }
  } wipe{writeBuffer_};
  HeaderList headers;
  // The close request applies to this flush only and is consumed before any header can fail.
  const bool closeConnection = connectionClose_;
  connectionClose_ = false;
  // The Internet functions send no Accept header and never "Expect: 100-continue".
  bool ok =
      headers.Append("Accept:") && headers.Append("Expect:") && headers.Append("Pragma: no-cache");
  if (!ok || !headers.Append(std::string("Content-Type: ") + kThriftContentType)) {
    throw TTransportException(
        TTransportException::BAD_ARGS,
        "Can't add 'Content-Type: application/x-thrift' HTTP request header, error: " +
            InternetErrorText(kInternetInternalError));
  }
  if (closeConnection && !headers.Append("Connection: close")) {
    throw TTransportException(TTransportException::BAD_ARGS,
                              "Can't add 'Connection: close' HTTP request header, error: " +
                                  InternetErrorText(kInternetInternalError));
  }
  if (!headers.Append("Content-Length: " + std::to_string(writeBuffer_.size()))) {
    throw TTransportException(TTransportException::BAD_ARGS,
                              "Can't add 'Content-Length' HTTP request header, error: " +
                                  InternetErrorText(kInternetInternalError));
  }

  // A new request replaces whatever is left of the previous reply.
  requestSent_ = false;
  responseFetched_ = false;
  readBuffer_.clear();
  readPos_ = 0;
  // Starts Thrift's count of consumed message bytes over for the new reply.
  resetConsumedMessageSize();

  std::string failure;
  lastNetworkError_ = 0;  // cleared once: a later attempt still sees an earlier failure
  const auto aborted = [&] { return abort_ && abort_->load(); };
  // There are at most five attempts. A connection reset or a failure to connect waits this
  // attempt's delay and retries. A cancel or any other error stops the loop. An attempt without
  // error returns even with a 4xx or 5xx status, which the first read reports.
  for (int n = 0; n < kMaxAttempts; ++n) {
    Attempt attempt;
    if (aborted()) {
      attempt.error = kInternetOperationCancelled;
    } else {
      attempt = Perform(headers.list, closeConnection);
    }
    if (attempt.error != 0) {
      lastNetworkError_ = attempt.error;
      failure = "Can't send HTTP request, error: " + InternetErrorText(attempt.error);
      if (aborted()) break;
      if (attempt.error == kInternetConnectionReset) {
        sleeper_(kRetryDelays[n]);
        continue;
      }
    }
    // A failed send has no status: curl reports 0 where the Internet
    // functions would fail the query, so the retry rules below still apply.
    lastStatus_ = attempt.status;
    // 401, 403, 407 and certificate failures would open the interactive
    // credentials and certificate dialog; there is none here, so they are
    // reported like any other reply or failure.
    if (attempt.error == 0) {
      bytesSent_ += writeBuffer_.size();
      requestSent_ = true;
      return;
    }
    if (attempt.error == kInternetCannotConnect) {
      sleeper_(kRetryDelays[n]);
      continue;
    }
    break;
  }
  // The last error's text is thrown, as TIMED_OUT when the last recorded status was 400 or more
  // and as BAD_ARGS otherwise.
  throw TTransportException(
      lastStatus_ < 400 ? TTransportException::BAD_ARGS : TTransportException::TIMED_OUT, failure);
}

void CCurlHttpTransport::FetchResponse() {
  // Set first, so the reply is checked only once: if a check below throws, later reads return 0.
  responseFetched_ = true;
  // The checks run in order: status, then content type presence and length, then the exact content
  // type, then a body read error. Only a reply that passes all four becomes readable.
  if (lastStatus_ < 200 || lastStatus_ > 299) {
    std::string text = "HTTP request failed, code: " + std::to_string(lastStatus_);
    if (!response_.statusText.empty()) text += ", error: " + response_.statusText;
    throw TTransportException(TTransportException::INTERRUPTED, text);
  }
  if (!response_.hasContentType || response_.contentType.size() > kMaxHeaderText) {
    std::string text =
        "Can't query HTTP request info (content type), error: " +
        InternetErrorText(response_.hasContentType ? kInsufficientBuffer : kHttpHeaderNotFound);
    if (lastNetworkError_ != 0) text += ", last error: " + InternetErrorText(lastNetworkError_);
    throw TTransportException(TTransportException::CORRUPTED_DATA, text);
  }
  // The match is exact, so a content type with parameters appended is refused.
  if (response_.contentType != kThriftContentType) {
    std::string text = "Received unexpected content type: " + response_.contentType;
    if (response_.contentType.starts_with("text/html")) {
      text += "\n-----------\n";
      // At most the first 4096 bytes of an HTML page go into the message.
      text.append(response_.body, 0, kHtmlExcerpt);
      text += "\n-----------\n";
    }
    throw TTransportException(TTransportException::CORRUPTED_DATA, text);
  }
  // A body that broke after the headers arrived is reported only here, after the status and
  // content type checks have passed.
  if (response_.readError != 0) {
    throw TTransportException(
        TTransportException::END_OF_FILE,
        "Can't read from Internet, error: " + InternetErrorText(response_.readError));
  }
  bytesReceived_ += response_.body.size();
  readBuffer_ = std::move(response_.body);
  response_.body.clear();
  readPos_ = 0;
}

}  // namespace scrivora
