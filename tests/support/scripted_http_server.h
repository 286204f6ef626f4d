/*
 * Runs a one-thread HTTP/1.1 server on loopback that answers requests from a queue of scripted
 * replies and records every request it reads. The constructor binds and starts the thread; the
 * destructor sets `stop_` and joins it, which works because every wait polls in 20 ms steps and
 * rechecks that flag. Run accepts one connection and Serve keeps it until it ends, so a second
 * client waits in the listen backlog. `script_` and `received_` are shared with the test thread
 * under `mutex_`, so Push and received may be called while requests are being served.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scrivora::test {

// A loopback HTTP/1.1 server that answers each request with the next scripted
// reply (or 200 "application/x-thrift" with an empty body when the script is
// empty) and records what it received. One connection at a time; kept alive
// unless the client closes. Thread-safe to script while running.
class ScriptedHttpServer {
 public:
  struct Reply {
    enum Action { kRespond, kReset, kSilent, kPartial };
    Action action = kRespond;
    std::string statusLine = "HTTP/1.1 200 OK";
    std::vector<std::string> headers = {"Content-Type: application/x-thrift"};
    std::string body;
    size_t partialBytes = 0;  // kPartial: body bytes sent before closing
    // False: no Content-Length; the body ends when the connection closes.
    bool sendLength = true;
  };
  struct Received {
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;
    // The value of the first header of that name (case-insensitive), or "-".
    std::string Header(std::string_view name) const {
      for (const auto& h : headers) {
        // The name only matches when a colon follows it at once: for "Content-Length: 12" and the
        // name "Content-Length" (14 characters), h[14] is ':', v starts at 15, the space is
        // skipped and "12" is returned.
        if (h.size() > name.size() && h[name.size()] == ':' &&
            strncasecmp(h.data(), name.data(), name.size()) == 0) {
          size_t v = name.size() + 1;
          while (v < h.size() && h[v] == ' ') ++v;
          return h.substr(v);
        }
      }
      return "-";
    }
  };

  // Listens on 127.0.0.1:`port` (0 = a free port).
  explicit ScriptedHttpServer(uint16_t port = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener_, 16) != 0) {
      close(listener_);
      throw std::runtime_error("cannot listen on the loopback port");
    }
    socklen_t len = sizeof(addr);
    // With port 0 the kernel picks the port, so it is read back here before the thread starts.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const { return port_; }
  void Push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const { return connections_.load(); }

  // A port nothing listens on (bound once, then released).
  static uint16_t FreePort() {
    // The probe closes its listener when it goes out of scope, so nothing listens on the returned
    // port.
    ScriptedHttpServer probe;
    return probe.port();
  }

  static Reply Thrift(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply WithType(std::string contentType, std::string body) {
    Reply r;
    r.headers = {"Content-Type: " + contentType};
    r.body = std::move(body);
    return r;
  }

 private:
  // Waits until `fd` is readable or the server stops.
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms timeout lets the loop notice `stop_`; EINTR just retries.
      const int rc = poll(&p, 1, 20);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void Run() {
    while (WaitReadable(listener_)) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Serve(fd);
    }
  }

  bool ReadRequest(int fd, std::string& pending, Received& request) {
    size_t end;
    char buf[8192];
    // `pending` carries bytes read past one request into the next call, so pipelined requests on
    // one connection are not lost.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(fd)) return false;
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    size_t pos = pending.find("\r\n");
    request.requestLine = pending.substr(0, pos);
    // Each step takes the text between two CRLFs as one header, ending at the blank line found
    // above.
    while (pos < end) {
      const size_t next = pending.find("\r\n", pos + 2);
      request.headers.push_back(pending.substr(pos + 2, next - pos - 2));
      pos = next;
    }
    const std::string cl = request.Header("Content-Length");
    // With no Content-Length the body is taken as empty.
    if (cl != "-") length = std::stoul(cl);
    pending.erase(0, end + 4);
    while (pending.size() < length) {
      if (!WaitReadable(fd)) return false;
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  static void SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  void Serve(int fd) {
    std::string pending;
    for (;;) {
      Received request;
      if (!ReadRequest(fd, pending, request)) break;
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        // An empty script leaves `reply` at its defaults: 200 with an empty thrift body.
        if (!script_.empty()) {
          reply = std::move(script_.front());
          script_.pop_front();
        }
      }
      if (reply.action == Reply::kReset) {
        // A zero linger time makes the close below reset the connection instead of ending it
        // normally.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        break;
      }
      if (reply.action == Reply::kSilent) {
        // The request gets no answer; incoming bytes are dropped until the client closes or the
        // server stops.
        while (WaitReadable(fd)) {
          char buf[256];
          if (recv(fd, buf, sizeof(buf), 0) <= 0) break;
        }
        break;
      }
      std::string message = reply.statusLine + "\r\n";
      for (const auto& h : reply.headers) message += h + "\r\n";
      if (reply.sendLength) {
        message += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      } else {
        // Without a length the client can only find the end of the body by the close that follows.
        message += "Connection: close\r\n";
      }
      message += "\r\n";
      if (reply.action == Reply::kPartial) {
        // The headers still give the whole body's length, so the client sees a body cut short
        // after `partialBytes`.
        SendAll(fd, message + reply.body.substr(0, reply.partialBytes));
        break;
      }
      SendAll(fd, message + reply.body);
      // Otherwise the connection stays open for the next request.
      if (!reply.sendLength || request.Header("Connection") == "close") break;
    }
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Mutable so the const received() can lock it.
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Received> received_;
};

}  // namespace scrivora::test
