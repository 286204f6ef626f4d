/*
 * Implements CSRBase's access to connections and SQL, its callback list, commit stages and its
 * registry of units of work. Callbacks live in per-database lists guarded by one process-wide
 * mutex. The list is copied before each notification and every call runs with that mutex released
 * while it is recorded in g_running_calls. Unregister waits on that record, so a callback is not
 * destroyed while another thread is inside it. Commit stages run in addition order before, in and
 * after a commit, and the after stage ends by notifying the callbacks. Units of work share a
 * registry through a shared_ptr that can outlive the database.
 */
#include "store/srbase.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/tran.h"

namespace scrivora {
namespace {

constexpr const char* kNotOpenText = "the database is not open";

}  // namespace

// The path changes only while closed; the pool's refusal returns false and leaves attached_
// unchanged.
bool CSRBase::SetPath(std::u16string path) {
  if (IsOpen() || !pool_.SetPath(std::move(path))) return false;
  attached_ = true;
  return true;
}

ConnectionRef CSRBase::Connection() {
  // Records BASE_NOT_OPEN and throws rather than returning an empty reference; the message quotes
  // the path.
  if (!CanConnect()) {
    SetLastError(ErrorCode::BASE_NOT_OPEN);
    throw CDBException(CDBException::CantGetConnection,
                       "\"" + Utf16ToUtf8(path()) + "\", error: " + kNotOpenText);
  }
  return pool_.Get();
}

bool CSRBase::ExecSQL(const std::string& sql, std::string& error) {
  // The read lock covers the whole statement and is released by the guard even when Connection
  // throws.
  ReadLockGuard guard(lock_);
  if (!lock_.Holds()) {
    error = "the database lock was not obtained";
    return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  }
  // Checked before Connection so that a closed database returns false with a message instead of
  // throwing.
  if (!CanConnect()) {
    error = kNotOpenText;
    return Fail(ErrorCode::BASE_NOT_OPEN);
  }
  ConnectionRef connection = Connection();
  if (connection->Execute(sql.c_str())) return true;
  // The connection's own text is copied to error; no error code is set on this path.
  error = connection->last_error();
  return false;
}

}  // namespace scrivora

// --- Commit stages, callbacks and registered units of work ---

namespace scrivora {

// The defaults accept every stage, so a stage need only override the hooks it uses.
bool ICommitStage::BeforeCommit(CTran&, uint32_t) {
  return true;
}
bool ICommitStage::InCommit(CTran&, uint32_t) {
  return true;
}
bool ICommitStage::AfterCommit(CTran&, uint32_t) {
  return true;
}

namespace {

// Callback registrations of every database, and the calls running now. One
// process-wide mutex guards both, so that a callback and its database may go
// in any order on any threads.
std::mutex g_callbacks_mutex;
// Signalled whenever a running call ends, for Unregister waiting on that callback.
std::condition_variable g_callbacks_idle;
struct RunningCall {
  const CSRBase::ICallback* callback;
  std::thread::id thread;
};
// One entry per call in progress; the same callback may appear once per thread.
std::vector<RunningCall> g_running_calls;

// Marks a call as running for its scope; the list mutex is released meanwhile.
class RunningScope {
 public:
  // Expects the lock held; it is released for the call so the callback may re-enter the database,
  // and the destructor locks it again for the caller's loop.
  RunningScope(std::unique_lock<std::mutex>& lock, const CSRBase::ICallback* callback)
      : lock_(lock), entry_{callback, std::this_thread::get_id()} {
    g_running_calls.push_back(entry_);
    lock_.unlock();
  }
  ~RunningScope() {
    lock_.lock();
    auto it =
        std::find_if(g_running_calls.begin(), g_running_calls.end(), [&](const RunningCall& r) {
          return r.callback == entry_.callback && r.thread == entry_.thread;
        });
    if (it != g_running_calls.end()) g_running_calls.erase(it);
    g_callbacks_idle.notify_all();
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
  RunningCall entry_;
};

}  // namespace

// After detaching under the global mutex, waits until no other thread is inside this callback; a
// call on the calling thread itself is ignored, so unregistering from inside the callback does not
// wait for itself.
void CSRBase::ICallback::Unregister() {
  std::unique_lock lock(g_callbacks_mutex);
  if (CSRBase* database = registered_with_) {
    std::erase(database->callbacks_, this);
    registered_with_ = nullptr;
  }
  const std::thread::id self = std::this_thread::get_id();
  g_callbacks_idle.wait(lock, [&] {
    return std::none_of(g_running_calls.begin(), g_running_calls.end(), [&](const RunningCall& r) {
      return r.callback == this && r.thread != self;
    });
  });
}

CSRBase::ICallback::~ICallback() {
  // The destructor blocks until calls on other threads have left this callback.
  Unregister();
}

CSRBase::~CSRBase() {
  try {
    // An exception while closing is printed, not propagated out of the destructor.
    CloseWithSyncLog(*this);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  {
    // A unit of work destroyed meanwhile on another thread waits for this
    // lock, and then finds itself no longer listed.
    std::lock_guard lock(trans_->mutex);
    // Each unit of work is detached before the list is cleared; units holding the shared registry
    // still find a valid mutex.
    for (const CTranRegistry::Entry& entry : trans_->entries) entry.tran->Detach();
    trans_->entries.clear();
  }
  // Callbacks that outlive the database must not reach back into it.
  std::lock_guard lock(g_callbacks_mutex);
  // Clearing the back pointers under the global mutex leaves later Unregister calls nothing to
  // erase in this database.
  for (ICallback* callback : callbacks_) callback->registered_with_ = nullptr;
  callbacks_.clear();
}

bool CSRBase::AddCallback(ICallback* callback) {
  if (!callback) return false;
  std::lock_guard lock(g_callbacks_mutex);
  // A callback belongs to at most one database; a second AddCallback fails even for the same
  // database.
  if (callback->registered_with_) return false;
  callbacks_.push_back(callback);
  callback->registered_with_ = this;
  return true;
}

size_t CSRBase::CallbackCount() const {
  std::lock_guard lock(g_callbacks_mutex);
  return callbacks_.size();
}

// The callbacks run without the list's lock so that they may call back into
// the database (and register or release callbacks).
template <class F>
void CSRBase::ForEachCallback(F&& call) {
  std::unique_lock lock(g_callbacks_mutex);
  // Iterates a snapshot: callbacks added during the loop are not called this round, and the check
  // below skips ones removed meanwhile.
  const std::vector<ICallback*> order = callbacks_;
  for (ICallback* callback : order) {
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) continue;
    RunningScope running(lock, callback);
    call(*callback);
  }
}

template <class F>
bool CSRBase::PassFlag(bool preset, F&& ask) {
  // Each callback sees and may overwrite the flag the previous one left, so the last writer
  // decides.
  bool flag = preset;
  ForEachCallback([&](ICallback& callback) { ask(callback, &flag); });
  return flag;
}

namespace {

// A denial keeps the code a callback left, or takes the operation's own.
bool Denied(ErrorCode fallback) {
  // Example: a callback that denied and set its own code keeps it; with NONE the operation's code
  // is used.
  if (LastError() == ErrorCode::NONE) SetLastError(fallback);
  return false;
}

}  // namespace

bool CSRBase::AskCanUpgrade(CTran* tran) {
  // Cleared so that Denied can tell whether a callback left a code.
  SetLastError(ErrorCode::NONE);
  const bool deny = PassFlag(false, [&](ICallback& c, bool* flag) { c.CanUpgrade(tran, flag); });
  return !deny || Denied(ErrorCode::BASE_UPGRADE_DENIED);
}

bool CSRBase::AskCanOpen() {
  SetLastError(ErrorCode::NONE);
  const bool deny = PassFlag(false, [&](ICallback& c, bool* flag) { c.CanOpen(this, flag); });
  return !deny || Denied(ErrorCode::BASE_ACCESS_DENIED);
}

void CSRBase::NotifyOpened() {
  ForEachCallback([&](ICallback& callback) { callback.OnOpened(this); });
}

void CSRBase::NotifyClosing() {
  ForEachCallback([&](ICallback& callback) { callback.OnClosing(this); });
}

bool CSRBase::AskQuotaExceeded(CTran* tran) {
  // The preset is true, so with no callback an excess is denied with QUOTA_EXCEEDED unless one
  // clears the flag.
  const bool deny =
      PassFlag(true, [&](ICallback& c, bool* flag) { c.OnQuotaExceeded(tran, flag); });
  return !deny || Fail(ErrorCode::QUOTA_EXCEEDED);
}

void CSRBase::NotifyCommitted(CTran* tran, uint32_t flags) {
  ForEachCallback([&](ICallback& callback) { callback.OnCommitted(tran, flags); });
}

namespace {

CTranRegistry::Entry* FindEntry(CTranRegistry& registry, const CTran* tran) {
  for (CTranRegistry::Entry& entry : registry.entries) {
    if (entry.tran == tran) return &entry;
  }
  return nullptr;
}

}  // namespace

// Adds the unit once, marked registered, and returns the shared registry so the unit can still
// reach its mutex after the database is gone.
std::shared_ptr<CTranRegistry> CSRBase::AddTran(CTran* tran) {
  std::lock_guard lock(trans_->mutex);
  if (!FindEntry(*trans_, tran)) trans_->entries.push_back({tran, true});
  return trans_;
}

bool CSRBase::RegisterTran(CTran* tran) {
  std::lock_guard lock(trans_->mutex);
  CTranRegistry::Entry* entry = FindEntry(*trans_, tran);
  if (!entry) return false;
  entry->registered = true;
  return true;
}

bool CSRBase::UnregisterTran(CTran* tran) {
  std::lock_guard lock(trans_->mutex);
  CTranRegistry::Entry* entry = FindEntry(*trans_, tran);
  // exchange returns the previous value, so only the first unregister of a registered unit returns
  // true.
  return entry && std::exchange(entry->registered, false);
}

bool CSRBase::IsRegistered(const CTran* tran) const {
  std::lock_guard lock(trans_->mutex);
  const CTranRegistry::Entry* entry = FindEntry(*trans_, tran);
  return entry && entry->registered;
}

size_t CSRBase::RegisteredTranCount() const {
  std::lock_guard lock(trans_->mutex);
  // Counts the entries whose registered member is true.
  return std::ranges::count_if(trans_->entries, &CTranRegistry::Entry::registered);
}

bool CSRBase::HasOtherTrans(const CTran* tran) const {
  std::lock_guard lock(trans_->mutex);
  return std::ranges::any_of(trans_->entries, [&](const CTranRegistry::Entry& entry) {
    return entry.registered && entry.tran != tran;
  });
}

void CSRBase::AddCommitStage(std::unique_ptr<ICommitStage> stage) {
  // Null stages are ignored; stages run in the order added.
  if (stage) stages_.push_back(std::move(stage));
}

bool CSRBase::RunBeforeCommitHooks(CTran& tran, uint32_t flags) {
  for (const auto& stage : stages_) {
    // Stops at the first refusal; later stages are not asked.
    if (!stage->BeforeCommit(tran, flags)) return false;
  }
  return true;
}

bool CSRBase::RunInCommitHooks(CTran& tran, uint32_t flags) {
  for (const auto& stage : stages_) {
    if (!stage->InCommit(tran, flags)) return false;
  }
  return true;
}

bool CSRBase::RunAfterCommitHooks(CTran& tran, uint32_t flags) {
  bool ok = true;
  // The call comes before ok, so every stage runs after a failure too; callbacks are notified in
  // any case.
  for (const auto& stage : stages_) ok = stage->AfterCommit(tran, flags) && ok;
  NotifyCommitted(&tran, flags);
  return ok;
}

}  // namespace scrivora
