#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <thrift/TProcessor.h>
#include <thrift/transport/TServerSocket.h>

namespace scrivora::service {

// Faults the service can play instead of (or around) a normal reply, for
// reliability tests of the client's transport.
enum class Fault {
  kReset,      // read the request, then reset the connection
  kStatus500,  // answer "500 Internal Server Error"
  kStatus503,  // answer "503 Service Unavailable"
  kHtml,       // answer 200 with an HTML page (as a captive proxy would)
  kDelay,      // wait, then answer normally
  kDropHalf,   // send the headers and half the body, then close
  kDoneReset,  // carry the request out, then reset the connection unanswered
};

// Reads "reset", "500", "503", "html", "delay:<ms>", "drop" or "done-reset", optionally
// followed by ":<count>" (default 1; "delay:<ms>:<count>"). False when the
// text is none of these.
bool ParseFault(std::string_view text, Fault& fault, int& count, int& delayMs);

// TLS settings; empty paths serve plain HTTP.
struct TlsFiles {
  std::string certificate;
  std::string privateKey;
};

// A small HTTP/1.1 server on 127.0.0.1 that hands each POST body to the
// Thrift processor of its path and returns the processor's reply as
// "application/x-thrift". One thread per connection; connections are kept
// alive unless the client asks for "Connection: close". Thread-safe.
class CServiceHttpServer {
 public:
  struct Route {
    std::string pathPrefix;  // "/srapi/user" matches exactly; "/srapi/note/" any shard
    bool exact;
    std::shared_ptr<apache::thrift::TProcessor> processor;
  };

  CServiceHttpServer(std::vector<Route> routes, TlsFiles tls = {});
  ~CServiceHttpServer();
  CServiceHttpServer(const CServiceHttpServer&) = delete;
  CServiceHttpServer& operator=(const CServiceHttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 = any free port) and serves on a thread
  // of its own. Throws TTransportException when the port cannot be bound.
  void Start(uint16_t port);
  // Stops accepting, interrupts open connections and joins every thread.
  void Stop();
  uint16_t Port() const { return port_; }

  // Queues `count` faults; each request that arrives takes the next one.
  void InjectFault(Fault fault, int count = 1, int delayMs = 0);
  void ClearFaults();
  // Requests answered (or faulted) so far.
  uint64_t RequestCount() const { return requests_.load(); }

 private:
  struct Request;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct QueuedFault {
    Fault fault;
    int delayMs;
  };

  void AcceptLoop();
  void Serve(std::shared_ptr<apache::thrift::transport::TTransport> client);
  bool ReadRequest(apache::thrift::transport::TTransport& client, std::string& pending,
                   Request& request);
  std::string Dispatch(const Request& request, int& status);
  bool NextFault(QueuedFault& fault);

  std::vector<Route> routes_;
  TlsFiles tls_;
  std::shared_ptr<apache::thrift::transport::TServerSocket> socket_;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> requests_{0};

  std::mutex mutex_;  // guards faults_ and connections_
  std::deque<QueuedFault> faults_;
  std::list<Connection> connections_;
};

}  // namespace scrivora::service
