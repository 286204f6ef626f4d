#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/app_log.h"
#include "runtime/paths.h"
#include "runtime/sync_log.h"
#include "runtime/thread_map.h"

namespace scrivora {

// A piece of work that may have to run on the user interface's thread (work
// of a background thread that touches the store). Owned by whoever holds it;
// running it through Global::ExecuteTask hands the ownership over.
class CDeferredProcCall {
 public:
  virtual ~CDeferredProcCall() = default;
  // Does the work; false when it failed.
  virtual bool Run() = 0;
  // True when the work must run on the user interface's thread.
  virtual bool MustRunOnUIThread() const = 0;
};

// Modes of Global::ExecuteTask.
inline constexpr uint32_t kExecuteDispatch = 0;  // hand over to the UI thread when the task asks
inline constexpr uint32_t kExecuteNow = 1;       // the caller is the UI thread: run here

// The process-wide state every subsystem shares, in this order: the folders
// and their settings, the thread map, the application log, the sync log, the
// user-interface package slot, the global callback, the main window with its
// thread, and the terminating and closing-database flags. Created on first
// use (Get) and destroyed when the library unloads or the process exits;
// after that Get returns null and the free helpers below do nothing, so late
// callers never touch freed state. Members are thread-safe as documented on
// each; the object itself must not be used after unload.
class Global {
 public:
  // The user interface's side of the hand-over: one operation that takes a
  // task (and its ownership) and arranges for it to run on the user
  // interface's thread, which then runs it with ExecuteTask(kExecuteNow).
  class ICallback {
   public:
    virtual ~ICallback() = default;
    virtual void ExecuteTask(CDeferredProcCall* task) = 0;
  };

  // What the user-interface package slot holds (the HTML package of the
  // last print rendering); the package's own subsystem derives from it.
  class IPackage {
   public:
    virtual ~IPackage() = default;
  };

  // The instance, created on first use; null once destroyed.
  static Global* Get();
  // Destroys the instance (logs closed in reverse order). Idempotent.
  static void Destroy();

  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;

  CPaths& Paths() { return paths_; }
  platform::SettingsKey& Settings() { return paths_.Settings(); }
  CThreadMap& ThreadMap() { return thread_map_; }
  CAppLog& AppLog() { return app_log_; }
  CSRSyncLog& SyncLog() { return sync_log_; }

  // The sync log file follows the open database: the store's opening calls
  // the first after a successful open, its closing the second.
  bool OpenSyncLogFile(std::u16string_view database_path);
  void CloseSyncLogFile();

  // The user-interface package: replaced as a whole, read under its lock.
  std::unique_ptr<IPackage> ReplaceUiPackage(std::unique_ptr<IPackage> package);
  std::mutex& UiPackageMutex() { return package_mutex_; }
  IPackage* UiPackage() { return package_.get(); }  // under UiPackageMutex

  // The global callback (not owned). The first one set stays until it is
  // reset: SetCallback returns false and changes nothing when one is set.
  // ResetCallback clears the slot only when `callback` is the one in it (the
  // callback object calls it when it is destroyed).
  bool SetCallback(ICallback* callback);
  void ResetCallback(ICallback* callback);
  ICallback* Callback() const;

  // Remembers the user interface's main window (an opaque handle) and the
  // calling thread as its thread; false for 0, which is not a window.
  bool SetMainFrameWindow(uintptr_t window);
  uintptr_t MainFrameWindow() const { return main_window_; }
  uint32_t MainThreadId() const { return main_thread_id_; }
  // The thread that created the state (the library has no load hook of its
  // own: the first use stands for loading).
  uint32_t LoadThreadId() const { return load_thread_id_; }

  // The shutdown flags worker threads poll; the setters return the old value.
  bool SetTerminating(bool flag) { return terminating_.exchange(flag); }
  bool Terminating() const { return terminating_; }
  bool SetClosingBase(bool flag) { return closing_base_.exchange(flag); }
  bool ClosingBase() const { return closing_base_; }

  // Runs a task or hands it to the user interface's thread. With
  // kExecuteDispatch, a task that must run on that thread goes to the global
  // callback when there is one (true: handed over); otherwise, and with
  // kExecuteNow (or any other mode), it runs at once and is destroyed (the
  // run's result). False for a null task.
  bool ExecuteTask(std::unique_ptr<CDeferredProcCall> task, uint32_t mode);

 private:
  Global();
  ~Global();
  friend struct std::default_delete<Global>;

  CPaths paths_;
  CThreadMap thread_map_;
  CAppLog app_log_;
  CSRSyncLog sync_log_;
  std::mutex package_mutex_;
  std::unique_ptr<IPackage> package_;
  // Recursive: a callback may hand a task straight back on the same thread.
  mutable std::recursive_mutex callback_mutex_;
  ICallback* callback_ = nullptr;
  const uint32_t load_thread_id_;
  std::atomic<uintptr_t> main_window_{0};
  std::atomic<uint32_t> main_thread_id_{0};
  std::atomic<bool> terminating_{false};
  std::atomic<bool> closing_base_{false};
};

// A line in the application log (printf rules, UTF-8); nothing once the
// global state is gone. Thread-safe.
void AppLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppLogVPrintf(const char* format, va_list args);

// The terminating and closing-database flags, false once the global state
// is gone.
bool IsTerminating();
bool IsClosingBase();

}  // namespace scrivora
