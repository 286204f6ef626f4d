/*
 * Serves Thrift calls over a minimal HTTP/1.1 on 127.0.0.1. Start binds a plain or TLS socket and
 * runs AcceptLoop on its own thread, which starts one Serve thread for each accepted connection.
 * Serve calls ReadRequest to frame each POST by its Content-Length, then takes the next queued
 * fault, if any. It either plays that fault or hands the body to Dispatch, which runs the Thrift
 * processor of the first matching route over memory buffers. The mutex guards the fault queue and
 * the connection list that these threads share; stopping_ ends every loop, and Stop joins all
 * threads before closing the socket.
 */
#include "service/http_server.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSSLServerSocket.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TSocket.h>

#include <charconv>
#include <chrono>

#include "sync/bounded_protocol.h"

namespace scrivora::service {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

// ReadRequest checks this before each read, so a header without its blank line can overrun it by
// at most one 16 KiB chunk before the connection is dropped.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Requests start with a versioned header; all the lists of a request
// together (a note's resources and tags, a batch of guids) stay far below
// this many elements.
constexpr ProtocolLimits kRequestLimits = {.maxElements = 10000, .strictHeaders = true};
// A declared Content-Length above this gets 413 before any body byte is read.
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;
// An idle kept-alive connection is closed after this long.
constexpr int kIdleTimeoutMs = 120'000;

struct Reason {
  int status;
  const char* text;
};
// Only these statuses get a standard reason phrase; ReasonText gives "Unknown" for any other.
constexpr Reason kReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
};

const char* ReasonText(int status) {
  for (const auto& r : kReasons) {
    if (r.status == status) return r.text;
  }
  return "Unknown";
}

// ASCII-only, so header names and the Connection value compare without regard to case while bytes
// outside A-Z, UTF-8 included, pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Spaces and tabs are stripped from both ends, carriage returns only from the end: " 12\r" becomes
// "12".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Flushing right after the write sends each reply at once instead of leaving it in a buffered
// transport; every caller passes the full string size.
void WriteAll(TTransport& client, const std::string& bytes, size_t count) {
  client.write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(count));
  client.flush();
}

// The status line and headers of a reply whose body is `length` bytes.
std::string Head(int status, std::string_view contentType, size_t length, bool keepAlive) {
  // For example, Head(200, "text/plain", 3, true) gives "HTTP/1.1 200 OK", Content-Type,
  // "Content-Length: 3" and "Connection: keep-alive", followed by the blank line.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonText(status) + "\r\n";
  head += "Content-Type: ";
  head += contentType;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

void Reply(TTransport& client, int status, std::string_view contentType, const std::string& body,
           bool keepAlive) {
  // Head and body are joined so that a single write and flush sends the whole reply.
  const std::string message = Head(status, contentType, body.size(), keepAlive) + body;
  WriteAll(client, message, message.size());
}

// A page longer than the client's 4096-byte excerpt, as a login portal
// might send.
std::string HtmlPage() {
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>Sign in to continue</title></head><body>\n";
  // Lines of about 60 bytes are appended until the page holds at least 6000 bytes, so it always
  // exceeds 4096 by a wide margin.
  for (int i = 0; page.size() < 6000; ++i) {
    page += "<p>Line " + std::to_string(i) + ": this network requires you to sign in.</p>\n";
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace

// close is set when the client sent "Connection: close"; it decides whether the reply keeps the
// connection open and whether Serve leaves its loop.
struct CServiceHttpServer::Request {
  std::string method;
  std::string path;
  std::string body;
  bool close = false;
};

// The name runs up to the first colon and must match exactly. "delay" requires a millisecond
// number next; an optional count follows and must be positive. For example, "delay:250:3" gives
// kDelay, 250 ms and count 3; "500" gives count 1; "reset:0" and a bare "delay" are rejected.
bool ParseFault(std::string_view text, Fault& fault, int& count, int& delayMs) {
  struct Named {
    std::string_view name;
    Fault fault;
  };
  static constexpr Named kNames[] = {
      {"reset", Fault::kReset},          {"500", Fault::kStatus500},
      {"503", Fault::kStatus503},        {"html", Fault::kHtml},
      {"delay", Fault::kDelay},          {"drop", Fault::kDropHalf},
      {"done-reset", Fault::kDoneReset},
  };
  // from_chars fails on empty text, so "delay:" is rejected. Trailing characters and negative
  // values are rejected too.
  const auto number = [](std::string_view s, int& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0;
  };
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  // The defaults are written before matching, so even a rejected text leaves count 1 and delay 0.
  count = 1;
  delayMs = 0;
  for (const auto& n : kNames) {
    if (n.name != name) continue;
    fault = n.fault;
    if (fault == Fault::kDelay) {
      const size_t next = rest.find(':');
      if (!number(rest.substr(0, next), delayMs)) return false;
      rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    }
    return rest.empty() || (number(rest, count) && count > 0);
  }
  return false;
}

CServiceHttpServer::CServiceHttpServer(std::vector<Route> routes, TlsFiles tls)
    : routes_(std::move(routes)), tls_(std::move(tls)) {}

// Stopping here joins every thread before the members they use are destroyed.
CServiceHttpServer::~CServiceHttpServer() {
  Stop();
}

void CServiceHttpServer::Start(uint16_t port) {
  // A non-empty certificate path selects TLS; clients are not asked for certificates.
  if (!tls_.certificate.empty()) {
    auto factory = std::make_shared<apache::thrift::transport::TSSLSocketFactory>();
    factory->server(true);
    factory->authenticate(false);
    factory->loadCertificate(tls_.certificate.c_str());
    factory->loadPrivateKey(tls_.privateKey.c_str());
    socket_ =
        std::make_shared<apache::thrift::transport::TSSLServerSocket>("127.0.0.1", port, factory);
  } else {
    socket_ = std::make_shared<TServerSocket>("127.0.0.1", port);
  }
  // The idle timeout is given to the accepted connections, so a read that waits longer throws and
  // Serve ends that connection.
  socket_->setRecvTimeout(kIdleTimeoutMs);
  socket_->listen();
  // The port is read back after listen so that port 0 reports the port the system chose.
  port_ = static_cast<uint16_t>(socket_->getPort());
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void CServiceHttpServer::Stop() {
  // Stop returns at once if the server was never started or has already stopped, because socket_
  // is reset at the end; a destructor after an explicit Stop is therefore harmless.
  if (!socket_) return;
  stopping_ = true;
  // Interrupting the accept and the child sockets makes blocked reads throw. The accept thread is
  // joined first so that no connection can be added after the list is taken.
  socket_->interrupt();
  socket_->interruptChildren();
  if (acceptThread_.joinable()) acceptThread_.join();
  // The list is swapped out under the lock but joined outside it, because connection threads take
  // the same mutex in NextFault.
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c.thread.join();
  socket_->close();
  socket_.reset();
}

void CServiceHttpServer::InjectFault(Fault fault, int count, int delayMs) {
  std::lock_guard lock(mutex_);
  // Every queued copy carries the same delay; a count of zero or less queues nothing.
  for (int i = 0; i < count; ++i) faults_.push_back({fault, delayMs});
}

void CServiceHttpServer::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Faults are handed out first-in, first-out, one per request, across all connections.
bool CServiceHttpServer::NextFault(QueuedFault& fault) {
  std::lock_guard lock(mutex_);
  if (faults_.empty()) return false;
  fault = faults_.front();
  faults_.pop_front();
  return true;
}

void CServiceHttpServer::AcceptLoop() {
  while (!stopping_) {
    std::shared_ptr<TTransport> client;
    try {
      client = socket_->accept();
    } catch (const TTransportException&) {
      // An accept error outside of Stop is skipped and the loop waits for the next connection.
      if (stopping_) return;
      continue;
    }
    // Finished threads are reaped on each accept so the list does not keep growing on a long run;
    // joining them returns promptly because their Serve has returned.
    std::lock_guard lock(mutex_);
    // Join the threads of connections that have ended.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    // The flag is shared, so the thread can set it after Serve returns whatever becomes of the
    // list node; the thread also holds its own reference to the client for as long as it serves.
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, client, done] {
                              Serve(client);
                              *done = true;
                            }),
                            done});
  }
}

// pending keeps bytes read past one request for the next call on the same connection. A false
// return ends the connection; rejections send an error reply with "Connection: close" first. For
// example, "POST /srapi/user HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" yields method POST, path
// /srapi/user and body "hello".
bool CServiceHttpServer::ReadRequest(TTransport& client, std::string& pending, Request& request) {
  uint8_t chunk[16 * 1024];
  size_t headerEnd;
  while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeaderBytes) return false;
    const uint32_t n = client.read(chunk, sizeof(chunk));
    // A read of zero bytes means the peer closed the connection.
    if (n == 0) return false;
    pending.append(reinterpret_cast<const char*>(chunk), n);
  }
  std::string_view head(pending.data(), headerEnd);
  const size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.find(' ', sp1 + 1);
  // The request line needs two spaces; the HTTP version after the second one is not checked.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  request.method = std::string(requestLine.substr(0, sp1));
  request.path = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  long long length = -1;
  int lengthHeaders = 0;
  bool lengthValid = true;
  bool framingValid = true;
  // pos always sits on the "\r\n" before a header line; lines without a colon are skipped.
  for (size_t pos = lineEnd; pos != std::string_view::npos && pos < head.size();) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string_view line = head.substr(
        pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    pos = next;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view rawName = line.substr(0, colon);
    // Whitespace around a name lets peers disagree on which header it is.
    if (rawName.empty() || Trim(rawName).size() != rawName.size()) framingValid = false;
    const std::string name = Lower(rawName);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "transfer-encoding") {
      // Chunked requests are not read: the body's end would be in doubt.
      framingValid = false;
    } else if (name == "content-length") {
      // Every Content-Length line is counted, so even two equal values are rejected below.
      ++lengthHeaders;
      // from_chars accepts plain decimal digits only, so "+5", "5x" and "0x10" all mark the length
      // invalid; the value is already trimmed, so "5 " passes.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || end != value.data() + value.size() || length < 0) {
        lengthValid = false;
      }
    } else if (name == "connection") {
      // The last Connection header decides; any value but "close" keeps the connection alive.
      request.close = Lower(value) == "close";
    }
  }
  // The headers are dropped before the checks, so pending now starts with the body.
  pending.erase(0, headerEnd + 4);
  if (request.method != "POST") {
    Reply(client, 405, "text/plain", "POST only\n", false);
    return false;
  }
  if (!framingValid) {
    Reply(client, 400, "text/plain", "Bad header\n", false);
    return false;
  }
  // A second length, or one that is not a plain decimal number, leaves the
  // body's end in doubt.
  if (lengthHeaders > 1 || !lengthValid) {
    Reply(client, 400, "text/plain", "Bad Content-Length\n", false);
    return false;
  }
  if (length < 0) {
    Reply(client, 411, "text/plain", "Content-Length required\n", false);
    return false;
  }
  if (static_cast<unsigned long long>(length) > kMaxBodyBytes) {
    Reply(client, 413, "text/plain", "Request too large\n", false);
    return false;
  }
  // Reading continues until the whole body is buffered; bytes beyond it stay in pending for the
  // next request.
  while (pending.size() < static_cast<size_t>(length)) {
    const uint32_t n = client.read(chunk, sizeof(chunk));
    if (n == 0) return false;
    pending.append(reinterpret_cast<const char*>(chunk), n);
  }
  request.body = pending.substr(0, static_cast<size_t>(length));
  pending.erase(0, static_cast<size_t>(length));
  return true;
}

// Routes are tried in order and the first match wins: exact routes need equal paths, the others a
// prefix. An exception from the processor turns into 400, and a path that matches no route gets
// 404.
std::string CServiceHttpServer::Dispatch(const Request& request, int& status) {
  for (const auto& route : routes_) {
    const bool match =
        route.exact ? request.path == route.pathPrefix : request.path.starts_with(route.pathPrefix);
    if (!match) continue;
    auto in = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(request.body.data())),
        static_cast<uint32_t>(request.body.size()), TMemoryBuffer::COPY);
    auto out = std::make_shared<TMemoryBuffer>();
    // Sizes a request declares are believed only as far as its bytes go.
    auto reader = std::make_shared<CBoundedBinaryProtocol>(
        in, [raw = in.get()] { return raw->available_read(); }, kRequestLimits);
    try {
      route.processor->process(reader, std::make_shared<TBinaryProtocol>(out), nullptr);
    } catch (const std::exception&) {
      status = 400;
      return "Malformed request\n";
    }
    status = 200;
    return out->getBufferAsString();
  }
  status = 404;
  return "No service at this path\n";
}

// A fault is taken only after a complete request has been read, so each fault consumes exactly one
// request; requests_ counts faulted requests as well.
void CServiceHttpServer::Serve(std::shared_ptr<TTransport> client) {
  std::string pending;
  try {
    while (!stopping_) {
      Request request;
      if (!ReadRequest(*client, pending, request)) break;
      ++requests_;
      QueuedFault fault{};
      const bool faulted = NextFault(fault);
      if (faulted && fault.fault == Fault::kReset) {
        // SO_LINGER 0: close sends a reset instead of an orderly shutdown.
        if (auto socket = std::dynamic_pointer_cast<TSocket>(client)) socket->setLinger(true, 0);
        break;
      }
      if (faulted && (fault.fault == Fault::kStatus500 || fault.fault == Fault::kStatus503)) {
        Reply(*client, fault.fault == Fault::kStatus500 ? 500 : 503, "text/plain",
              "Injected failure\n", !request.close);
        if (request.close) break;
        continue;
      }
      if (faulted && fault.fault == Fault::kHtml) {
        Reply(*client, 200, "text/html; charset=UTF-8", HtmlPage(), !request.close);
        if (request.close) break;
        continue;
      }
      // The wait runs in 5 ms steps and checks stopping_, so Stop is not held up for the whole
      // delay; afterwards the request is answered normally.
      if (faulted && fault.fault == Fault::kDelay) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delayMs);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      int status = 0;
      const std::string body = Dispatch(request, status);
      const std::string_view type = status == 200 ? "application/x-thrift" : "text/plain";
      // Dispatch has already run, so the backend has carried out the call, but no reply is ever
      // sent.
      if (faulted && fault.fault == Fault::kDoneReset) {
        if (auto socket = std::dynamic_pointer_cast<TSocket>(client)) socket->setLinger(true, 0);
        break;
      }
      // The head announces the full length but only half the body follows: a 101-byte body is sent
      // as "Content-Length: 101" with 50 bytes, then the connection closes.
      if (faulted && fault.fault == Fault::kDropHalf) {
        const std::string message =
            Head(status, type, body.size(), true) + body.substr(0, body.size() / 2);
        WriteAll(*client, message, message.size());
        break;
      }
      Reply(*client, status, type, body, !request.close);
      if (request.close) break;
    }
  } catch (const std::exception&) {
    // A broken, timed-out or interrupted connection simply ends.
  }
  // Closing sits in its own try so that it also runs after the loop was left by an exception, and
  // any error it raises is dropped.
  try {
    client->close();
  } catch (const std::exception&) {
  }
}

}  // namespace scrivora::service
