// scrivora sync [--service URL] [--user NAME] [--verbose]
#include <pthread.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "args.h"
#include "commands.h"
#include "failure.h"
#include "library.h"
#include "text.h"

namespace scrivora::cli {
namespace {

// The name the service sees in its version check and on its connections.
constexpr const char16_t* kClientName = u"scrivora command line";

// A password held for one run, in the form the library takes; its
// characters are overwritten when it goes.
class Password {
 public:
  // Utf16 reserves the whole length first, so no copy is left behind.
  explicit Password(std::string_view utf8) : text_(Utf16(utf8)) {}
  ~Password() { ::explicit_bzero(text_.data(), text_.size() * sizeof(char16_t)); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  const SR_WCHAR* get() const { return text_.c_str(); }

 private:
  std::u16string text_;
};

// The password's bytes as read, in a buffer of fixed size that is
// overwritten when it goes.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  ~SecretBuffer() { ::explicit_bzero(bytes_, sizeof bytes_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  static constexpr size_t kCapacity = 1024;
  char* data() { return bytes_; }
  std::string_view view() const { return {bytes_, size_}; }
  void resize(size_t size) { size_ = size; }

 private:
  char bytes_[kCapacity] = {};
  size_t size_ = 0;
};

// Where the library finds the service: "host:port" (HTTP; port 443 means
// TLS) or a bare host (TLS on 443), and the URL as the user gave it.
struct ServiceTarget {
  std::string host;  // empty: the service the library is configured with
  std::string shown;
};

// Takes "http://HOST:PORT", "https://HOST[:443]" or "HOST[:PORT]". The
// library speaks TLS exactly when the port is 443, so other pairings of
// scheme and port are refused rather than quietly changed.
ServiceTarget ParseServiceUrl(std::string_view url, const Args& args) {
  if (url.empty()) return {};
  std::string_view rest = url;
  std::string_view scheme;
  if (const size_t at = rest.find("://"); at != std::string_view::npos) {
    scheme = rest.substr(0, at);
    rest.remove_prefix(at + 3);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto fail = [&](const std::string& why) -> ServiceTarget {
    args.Fail("--service " + std::string(url) + ": " + why);
  };
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    return fail("the service speaks http or https");
  }
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) {
    return fail("give the service as http://HOST:PORT or https://HOST");
  }
  // The port follows the last colon, unless that colon is inside an IPv6
  // address in brackets.
  const size_t colon = rest.rfind(':');
  const bool hasPort =
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos;
  const std::string_view host = hasPort ? rest.substr(0, colon) : rest;
  // Compared and passed on as a number: "0443" is port 443.
  unsigned port = 0;
  if (hasPort) {
    const std::string_view digits = rest.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port == 0 || port > 65535) {
      return fail("the port is not a number from 1 to 65535");
    }
  }
  if (host.empty()) return fail("the host is missing");
  if (scheme == "https" && hasPort && port != 443) return fail("https is spoken on port 443 only");
  if (scheme == "http" && !hasPort) port = 80;
  if (scheme == "http" && port == 443) return fail("port 443 is spoken with https only");
  const std::string target =
      port == 0 ? std::string(host) : std::string(host) + ":" + std::to_string(port);
  return {target, std::string(url)};
}

// While the prompt waits, the terminal's settings from before it and the
// signals that would otherwise leave the terminal without echo.
termios g_terminalBefore{};
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP};

void QuietTerminal() {
  termios quiet = g_terminalBefore;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

// Gives the terminal its echo back, then lets the signal do what it does by
// default. A stop comes back here when the program goes on, and the prompt
// turns echo off again. Only async-signal-safe calls.
void OnPromptSignal(int number) {
  const int saved = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminalBefore);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  struct sigaction mine = {};
  ::sigaction(number, &action, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(number);
  // Only a stop returns here, once continued.
  ::sigaction(number, &mine, nullptr);
  QuietTerminal();
  errno = saved;
}

// Keeps the terminal from echoing while a password is typed; echo comes back
// when the object goes, and before a signal ends or stops the program.
class NoEcho {
 public:
  NoEcho() : active_(::tcgetattr(STDIN_FILENO, &g_terminalBefore) == 0) {
    if (!active_) return;
    struct sigaction action = {};
    action.sa_handler = OnPromptSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      ::sigaction(kPromptSignals[i], &action, &saved_[i]);
    }
    QuietTerminal();
  }
  ~NoEcho() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminalBefore);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      ::sigaction(kPromptSignals[i], &saved_[i], nullptr);
    }
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  struct sigaction saved_[std::size(kPromptSignals)] = {};
  bool active_;
};

// One line typed on the terminal into `secret`, without its end of line.
// False when nothing was typed before the input ended.
bool ReadLine(SecretBuffer& secret) {
  size_t size = 0;
  while (size < SecretBuffer::kCapacity) {
    const ssize_t got = ::read(STDIN_FILENO, secret.data() + size, SecretBuffer::kCapacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* end =
        static_cast<const char*>(std::memchr(secret.data() + size, '\n', static_cast<size_t>(got)));
    if (end) {
      secret.resize(static_cast<size_t>(end - secret.data()));
      return true;
    }
    size += static_cast<size_t>(got);
  }
  if (size == SecretBuffer::kCapacity) {
    throw Failure(kExitUsage, "the password typed is longer than " +
                                  std::to_string(SecretBuffer::kCapacity - 1) + " bytes");
  }
  secret.resize(size);
  return size > 0;
}

// The password from SCRIVORA_PASSWORD (then wiped from the environment),
// else typed at a prompt on the terminal without echo. Scripts without a
// terminal must set the variable.
void ReadPassword(Progress& progress, const std::string& user, const std::string& where,
                  SecretBuffer& secret) {
  if (char* value = std::getenv("SCRIVORA_PASSWORD")) {
    const size_t size = std::strlen(value);
    if (size >= SecretBuffer::kCapacity) {
      throw Failure(kExitUsage, "SCRIVORA_PASSWORD is longer than " +
                                    std::to_string(SecretBuffer::kCapacity - 1) + " bytes");
    }
    std::memcpy(secret.data(), value, size);
    secret.resize(size);
    ::explicit_bzero(value, size);
    ::unsetenv("SCRIVORA_PASSWORD");
    return;
  }
  if (::isatty(STDIN_FILENO) != 1) {
    throw Failure(kExitUsage, "no password for the sync",
                  "set SCRIVORA_PASSWORD or run scrivora sync on a terminal");
  }
  progress.Pause();
  bool typed = false;
  {
    const NoEcho quiet;
    std::fprintf(stderr, "Password for %s at %s: ", user.c_str(), where.c_str());
    std::fflush(stderr);
    typed = ReadLine(secret);
  }
  std::fputc('\n', stderr);
  progress.Resume();
  if (!typed) throw Failure(kExitUsage, "no password typed");
}

// The login name, the account a sync uses when --user names none.
std::string LoginName() {
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
  if (const char* name = std::getenv("USER")) return name;
  return {};
}

// Ctrl-C during a run asks the engine to stop at its next step; a second one
// ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}

class InterruptAsCancel {
 public:
  InterruptAsCancel() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &saved_);
  }
  ~InterruptAsCancel() { ::sigaction(SIGINT, &saved_, nullptr); }
  InterruptAsCancel(const InterruptAsCancel&) = delete;
  InterruptAsCancel& operator=(const InterruptAsCancel&) = delete;

 private:
  struct sigaction saved_ = {};
};

// The engine's status codes the program tells apart.
constexpr uint32_t kStatusCancelled = 8;
constexpr uint32_t kStatusFailed = 10;

// How a run ended.
enum class Outcome {
  kDone,             // finished with nothing left unsent
  kNotSynchronized,  // finished, but the service refused some items
  kCancelled,        // stopped by Ctrl-C
  kFailed,           // stopped on an error
};

// The count of "N item(s) was/were not synchronized", the line that opens
// the engine's list of refused items; nullopt for any other line.
std::optional<uint32_t> UnsyncedCount(std::string_view text) {
  uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  const std::string_view rest(end, static_cast<size_t>(text.data() + text.size() - end));
  if (rest == " item was not synchronized" || rest == " items were not synchronized") {
    return count;
  }
  return std::nullopt;
}

// What the engine's delegates report during one run: its status lines go to
// stderr above the progress line, its progress into that line. Its detail
// lines, those whose text starts with "* ", are shown only when asked for,
// except the reasons listed under "N item(s) ... not synchronized": why the
// service refused a note must reach the user. The failure lines (the
// failed and cancelled statuses) are kept for the closing message. The
// delegates carry no context, so the run in progress is reached through a
// pointer that lives as long as the run. Used from the main thread only.
class RunReport {
 public:
  RunReport(Progress& progress, bool details) : progress_(progress), details_(details) {
    current_ = this;
    progress_.Update("sync");
  }
  ~RunReport() { current_ = nullptr; }
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // The delegates given to the sync callback object.
  static void SR_CALL OnLogLine(uint32_t status, const SR_WCHAR* text) {
    if (!current_ || !text) return;
    RunReport& report = *current_;
    const std::string line = Utf8(text);
    const std::string body = LogLineText(line);
    const bool detail = body.starts_with("* ");
    if (!detail) {
      const std::optional<uint32_t> count = UnsyncedCount(body);
      report.listingUnsynced_ = count.has_value();
      if (count) report.unsynced_ = *count;
      if (status == kStatusFailed || status == kStatusCancelled) report.failures_.push_back(body);
      if (status == kStatusCancelled) report.cancelled_ = true;
    }
    if (report.details_ || !detail || report.listingUnsynced_) report.progress_.Print(line);
  }
  static void SR_CALL OnProgress(uint32_t done, uint32_t total, SR_BOOL* cancel) {
    if (!current_) return;
    current_->progress_.Update("sync", done, total);
    if (g_interrupted && cancel) *cancel = 1;
  }
  // Follows the failure line of an error that stopped the run.
  static void SR_CALL OnError(uint32_t) {
    if (!current_) return;
    current_->errorLine_ = current_->failures_.empty() ? "" : current_->failures_.back();
    current_->errorReported_ = true;
  }

  // `finished`: the engine reported a normal end.
  Outcome Result(bool finished) const {
    if (finished) return Outcome::kDone;
    if (cancelled_ || g_interrupted) return Outcome::kCancelled;
    // A run whose only failure is its closing line went through to the end
    // and left refused items behind.
    if (!errorReported_ && unsynced_ > 0 && failures_.size() == 1) {
      return Outcome::kNotSynchronized;
    }
    return Outcome::kFailed;
  }
  // The items the service refused in this run.
  uint32_t Unsynced() const { return unsynced_; }
  // Why the run stopped: the line of the error reported, else the first
  // failure line (the closing line comes last).
  std::string FailureText() const {
    if (errorReported_) return errorLine_;
    return failures_.empty() ? std::string() : failures_.front();
  }

 private:
  // A log line reads "<time> <percentage> <text>".
  static std::string LogLineText(const std::string& line) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? line : line.substr(second + 1);
  }

  static inline RunReport* current_ = nullptr;
  Progress& progress_;
  const bool details_;
  std::vector<std::string> failures_;
  std::string errorLine_;
  bool errorReported_ = false;
  bool cancelled_ = false;
  uint32_t unsynced_ = 0;
  bool listingUnsynced_ = false;
};

// The sync service object, the callback object and the engine of one run,
// released in the order the library needs (engine first, store last).
class SyncSession {
 public:
  SyncSession(SR_DATABASE* db, const std::string& host) {
    // No consumer credentials are passed: the library takes the configured ones.
    const WideText wideHost(host);
    service_ =
        SyncServiceCreate(db, host.empty() ? nullptr : static_cast<const SR_WCHAR*>(wideHost),
                          kClientName, nullptr, nullptr, nullptr);
    if (!service_) throw Failure(kExitFailed, "the library could not create a sync service");
  }
  ~SyncSession() {
    SyncDelete(engine_);
    DeleteSyncCallback(callback_);
    SyncServiceDelete(service_);
  }
  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  SR_SYNC_SERVICE* service() const { return service_; }

  SR_SYNC* Engine(SR_DATABASE* db) {
    callback_ = CreateSyncCallback();
    SetSyncCallbackDelegates(callback_, nullptr, nullptr, nullptr, nullptr, RunReport::OnProgress,
                             nullptr, RunReport::OnLogLine, RunReport::OnError);
    engine_ = SyncCreate(db, service_, callback_);
    if (!engine_) throw Failure(kExitFailed, "the library could not create a sync engine");
    return engine_;
  }

 private:
  SR_SYNC_SERVICE* service_ = nullptr;
  SR_SYNC_CALLBACK* callback_ = nullptr;
  SR_SYNC* engine_ = nullptr;
};

// Signs in. Only an unknown user or a wrong password is a refused sign-in;
// a service out of reach, one that rejects this program's version and a
// sign-in that fails on the way are the service's failures.
void SignIn(SR_SYNC_SERVICE* service, const std::string& user, const Password& password,
            const std::string& where) {
  SR_ERROR_RECORD record{};
  const int32_t result = SyncServiceAuthenticate(service, WideText(user), password.get(), &record);
  Bstr reason;
  *reason.out() = record.text;
  if (result == SR_AUTH_SIGNED_IN) return;
  // The first line only: a page a proxy sent instead of the service's answer
  // can follow it.
  std::string why = reason.utf8().substr(0, reason.utf8().find('\n'));
  if (why.empty()) why = "no reason given";
  switch (result) {
    case SR_AUTH_TRANSPORT_FAILURE:
      throw Failure(kExitService, "cannot reach the service at " + where + ": " + why);
    case SR_AUTH_VERSION_REJECTED:
      throw Failure(kExitService,
                    "the service at " + where + " does not accept this version of scrivora",
                    "a newer scrivora may be needed");
    case SR_AUTH_INVALID_USERNAME:
    case SR_AUTH_INVALID_PASSWORD:
      break;
    default:
      // The service's own refusal without a code of its own.
      if (why == "unknown_error") break;
      throw Failure(kExitService, "the sign-in at " + where + " failed: " + why);
  }
  throw Failure(kExitSignIn,
                "the service at " + where + " refused the sign-in of \"" + user + "\": " + why);
}

size_t NoteCount(SR_SYNC* engine, SR_BOOL(SR_CALL* list)(SR_SYNC*, uint32_t**, uint32_t*, int*)) {
  uint32_t* uids = nullptr;
  uint32_t count = 0;
  int flag = 0;
  list(engine, &uids, &count, &flag);
  return TakeUids(uids, count).size();
}

}  // namespace

int RunSync(Context& context, const Words& words) {
  const Args args(words, {{"service", true}, {"user", true}, {"verbose"}},
                  "scrivora sync [--service URL] [--user NAME] [--verbose]");
  args.ExpectPositional(0, 0);
  const ServiceTarget target = ParseServiceUrl(args.Value("service").value_or(""), args);
  const std::string user = args.Value("user").value_or(LoginName());
  if (user.empty()) args.Fail("no user name: give one with --user NAME");
  const std::string where = target.host.empty() ? "the configured service" : target.shown;
  // The password first: the store stays free while it is typed.
  Store::RequireFile(context.store);
  std::optional<Password> password;
  {
    SecretBuffer typed;
    ReadPassword(*context.progress, user, where, typed);
    password.emplace(typed.view());
  }
  const Store store(context.store, Store::Mode::kExisting);

  SyncSession session(store.db(), target.host);
  const InterruptAsCancel interrupt;
  context.progress->Update("signing in");
  SignIn(session.service(), user, *password, where);
  if (g_interrupted) throw Failure(kExitCancelled, "the sync with " + where + " was cancelled");
  SR_SYNC* engine = session.Engine(store.db());
  const RunReport report(*context.progress, args.Has("verbose"));
  int flag = 0;
  const bool finished = SyncSync(engine, WideText(user), password->get(), 0, &flag) != 0;
  const Outcome outcome = report.Result(finished && flag == 0);
  if (outcome == Outcome::kCancelled) {
    throw Failure(kExitCancelled, "the sync with " + where + " was cancelled");
  }
  if (outcome == Outcome::kFailed) {
    const std::string why = report.FailureText();
    throw Failure(kExitService, "the sync with " + where + " did not finish" +
                                    (why.empty() ? std::string() : ": " + why));
  }
  *context.out << "synchronized with " << where << " as \"" << user
               << "\": " << NoteCount(engine, SyncGetUpdatedNotes) << " note(s) received, "
               << NoteCount(engine, SyncGetSentNotes) << " sent";
  if (outcome == Outcome::kNotSynchronized) {
    *context.out << ", " << report.Unsynced() << " not synchronized\n";
    throw Failure(kExitUnsynced, std::to_string(report.Unsynced()) +
                                     " item(s) not synchronized: the service refused them for "
                                     "the reasons listed above");
  }
  *context.out << "\n";
  return kExitOk;
}

}  // namespace scrivora::cli
