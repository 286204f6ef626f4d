// scrivora-service: the reference note service for local runs, the demo and
// the sync tests. See README.md ("Commands") for how to start it.

#include <signal.h>

#include <thrift/Thrift.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "service/note_service.h"

namespace {

constexpr const char* kUsage =
    "usage: scrivora-service --accounts FILE [--db FILE] [--port N] [--tls-cert PEM --tls-key "
    "PEM]\n"
    "                        [--token-lifetime SECONDS] [--full-sync-before MS] [--fault KIND]...\n"
    "  --accounts FILE   account and ad configuration (see README.md)\n"
    "  --db FILE         SQLite database, created when missing (default scrivora-service.db)\n"
    "  --port N          TCP port on 127.0.0.1; 0 picks a free one (default 0)\n"
    "  --full-sync-before MS  clients that last synchronised earlier download everything\n"
    "  --fault KIND      reset[:N] | 500[:N] | 503[:N] | html[:N] | delay:MS[:N] | drop[:N]\n"
    "                    | done-reset[:N] (carried out, then reset unanswered)\n";

struct Args {
  std::string accounts;
  std::string database = "scrivora-service.db";
  uint16_t port = 0;
  scrivora::service::TlsFiles tls;
  // One day by default; the command line takes seconds, which main converts to milliseconds.
  int64_t tokenLifetimeSeconds = 24 * 3600;
  // -1 stands for "not given"; main passes the value to the backend only when it is 0 or more.
  int64_t fullSyncBeforeMs = -1;
  struct FaultSpec {
    scrivora::service::Fault fault;
    int count;
    int delayMs;
  };
  std::vector<FaultSpec> faults;
};

// The whole text must be a number that fits T, so "70000" fails for the 16-bit port and "80x"
// fails everywhere.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Every flag takes a value, so a flag left at the end of the command line makes the arguments
    // invalid.
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    if (flag == "--accounts") {
      args.accounts = value;
    } else if (flag == "--db") {
      args.database = value;
    } else if (flag == "--port") {
      if (!ParseNumber(value, args.port)) return false;
    } else if (flag == "--tls-cert") {
      args.tls.certificate = value;
    } else if (flag == "--tls-key") {
      args.tls.privateKey = value;
    } else if (flag == "--token-lifetime") {
      if (!ParseNumber(value, args.tokenLifetimeSeconds) || args.tokenLifetimeSeconds <= 0) {
        return false;
      }
    } else if (flag == "--full-sync-before") {
      if (!ParseNumber(value, args.fullSyncBeforeMs) || args.fullSyncBeforeMs < 0) return false;
    } else if (flag == "--fault") {
      Args::FaultSpec f{};
      // Repeated --fault flags accumulate in command-line order; any other flag given twice keeps
      // its last value.
      if (!scrivora::service::ParseFault(value, f.fault, f.count, f.delayMs)) return false;
      args.faults.push_back(f);
    } else {
      return false;
    }
  }
  // --accounts is required, and the TLS certificate and key must be given together: --tls-cert
  // without --tls-key prints the usage.
  return !args.accounts.empty() && args.tls.certificate.empty() == args.tls.privateKey.empty();
}

}  // namespace

// Exits with 2 on bad arguments, 1 when the configuration or the service fails, and 0 after a stop
// signal.
int main(int argc, char** argv) {
  using namespace scrivora::service;
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::cerr << kUsage;
    return 2;
  }
  std::string error;
  auto config = LoadServiceConfig(args.accounts, error);
  if (!config) {
    std::cerr << "scrivora-service: " << args.accounts << ": " << error << "\n";
    return 1;
  }
  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone away fails inside the connection thread,
  // which ends that connection, instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  // Thrift's own diagnostics (connection resets and the like) go to stderr
  // without their date prefix.
  apache::thrift::GlobalOutput.setOutputFunction(
      [](const char* message) { std::fprintf(stderr, "scrivora-service: %s\n", message); });

  try {
    ServiceOptions options;
    options.databasePath = args.database;
    options.port = args.port;
    options.tls = args.tls;
    // The default of 86400 seconds becomes 86,400,000 ms.
    options.tokenLifetimeMs = args.tokenLifetimeSeconds * 1000;
    CNoteService service(options, std::move(*config));
    if (args.fullSyncBeforeMs >= 0) service.Backend().SetFullSyncBefore(args.fullSyncBeforeMs);
    // Faults are queued before Start, so the first requests of the run meet them in command-line
    // order.
    for (const auto& f : args.faults) service.Server().InjectFault(f.fault, f.count, f.delayMs);
    service.Start();
    // The printed port is the one actually bound, which matters with --port 0. The flush lets a
    // process reading a pipe see the line at once.
    std::printf("scrivora-service listening on %s://127.0.0.1:%u (database %s)\n",
                args.tls.certificate.empty() ? "http" : "https", service.Port(),
                args.database.c_str());
    std::fflush(stdout);
    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM, then stops the server before the
    // service is destroyed.
    sigwait(&stopSignals, &signal);
    service.Stop();
  } catch (const std::exception& e) {
    std::cerr << "scrivora-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
