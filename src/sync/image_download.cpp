/*
 * Downloads one URL per call into memory with a libcurl easy handle that lives as long as the
 * object, so later downloads reuse its open connections. Download opens the handle through Open on
 * first use, resets it and sets every option again, then runs the transfer. AppendBody collects
 * the body under the size cap, and CheckCancel polls the cancel check while the transfer runs.
 * Afterwards the curl code, the HTTP status and the Content-Length pick either success or one
 * failure text, and a failure always leaves `bytes` empty.
 */
#include "sync/image_download.h"

#include <curl/curl.h>

#include "sync/http_transport.h"
#include "sync/internet_error.h"

namespace scrivora {
namespace {

// Redirects a download follows before it gives up.
constexpr long kMaxRedirects = 10;

// The request's header list, freed at scope exit.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Append(const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    // On failure curl_slist_append returns null and leaves the old list intact, so `list` keeps it
    // for the destructor to free.
    if (!next) return false;
    list = next;
    return true;
  }
};

// Where the body goes. libcurl's callbacks are C: nothing may be thrown
// through them, so every failure becomes a short count or an abort.
struct Body {
  std::string& bytes;
  // Set when the cap stops the transfer, because libcurl reports that stop as an ordinary write
  // error and Download must tell the two apart.
  bool tooLarge = false;
};

// libcurl always passes the size argument as 1, so `n` is the byte count; any return other than
// `n` makes libcurl abort the transfer.
size_t AppendBody(char* data, size_t, size_t n, void* sink) noexcept {
  Body& body = *static_cast<Body*>(sink);
  // Written as a subtraction so it cannot overflow, and bytes.size() never exceeds the cap; with
  // 8,388,000 bytes held, a 1,000-byte chunk exceeds the remaining 608 and stops the transfer.
  if (n > CImageDownloader::kMaxImageBytes - body.bytes.size()) {
    body.tooLarge = true;
    return 0;
  }
  try {
    body.bytes.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// A nonzero return aborts the transfer; an unset check reads as not cancelled, and a check that
// throws counts as cancelled.
int CheckCancel(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto& cancelled = *static_cast<const std::function<bool()>*>(check);
  try {
    return cancelled && cancelled() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace

CImageDownloader::CImageDownloader(std::string userAgent)
    : userAgent_(userAgent.empty() ? std::string(kDefaultUserAgent) : std::move(userAgent)) {}

CImageDownloader::~CImageDownloader() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

bool CImageDownloader::Open(std::string& error) {
  if (curl_) return true;
  CurlGlobalInit();
  curl_ = curl_easy_init();
  if (curl_) return true;
  error = "Can't open Internet, error: " + InternetErrorText(kInternetInternalError);
  return false;
}

bool CImageDownloader::Download(const std::string& url, std::string& bytes, std::string& error) {
  bytes.clear();
  if (!Open(error)) return false;
  CURL* c = static_cast<CURL*>(curl_);
  // A reset keeps the session's open connections.
  curl_easy_reset(c);
  HeaderList headers;
  // Always from the server, never from a cache on the way.
  if (!headers.Append("Pragma: no-cache") || !headers.Append("Cache-Control: no-cache")) {
    error = "Can't open URL, error: " + InternetErrorText(kInternetInternalError);
    return false;
  }
  // The reset also dropped the error buffer option, so it is set again below; clearing the buffer
  // keeps an earlier download's text from being read when this failure leaves none.
  static_assert(sizeof(errorText_) >= CURL_ERROR_SIZE);
  errorText_[0] = '\0';
  Body body{bytes};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_.data());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
  const long seconds = static_cast<long>(kTimeout.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
  // libcurl has no send and receive time-outs of their own: a transfer that
  // moves no data for that long is abandoned.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Below 1 byte per second for kTimeout (30 s) the transfer is abandoned, and CURLOPT_TIMEOUT
  // caps the whole download, redirects included, at kDeadline (120 s).
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(kDeadline.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxImageBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckCancel);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancelled_);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Nothing a failed download received is handed on.
  const auto fail = [&](std::string text) {
    bytes.clear();
    error = std::move(text);
    return false;
  };
  if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("Image larger than " + std::to_string(kMaxImageBytes) + " bytes");
  }
  const std::string failure =
      rc == CURLE_OK
          ? std::string()
          : InternetErrorText(InternetErrorOfCurl(static_cast<int>(rc), errorText_.data()));
  if (rc != CURLE_OK && status == 0) return fail("Can't open URL, error: " + failure);
  // A reply without Content-Length, such as a chunked one, fails here even with status 200; it is
  // tested before the transfer's own error.
  if (length < 0) {
    return fail("Can't query HTTP request info (content length), error: " +
                InternetErrorText(kHttpHeaderNotFound));
  }
  if (rc != CURLE_OK) return fail("Can't read from Internet, error: " + failure);
  // Redirects have already been followed, so a 404 with a body arrives as CURLE_OK and fails only
  // here.
  if (status < 200 || status > 299) {
    return fail("HTTP request failed, code: " + std::to_string(status));
  }
  return true;
}

}  // namespace scrivora
