#include "runtime/global.h"

#include <cstdlib>

#include "platform/thread_info.h"

namespace scrivora {
namespace {

// Constant-initialised, so they exist before and after every dynamic object.
constinit std::mutex g_instance_mutex;
constinit std::unique_ptr<Global> g_instance;
constinit bool g_destroyed = false;

void DestroyAtExit() {
  Global::Destroy();
}

}  // namespace

Global* Global::Get() {
  std::lock_guard lock(g_instance_mutex);
  if (g_destroyed) return nullptr;
  if (!g_instance) {
    g_instance.reset(new Global());
    // Registered after every static object constructed so far, so it runs
    // before their destructors; also runs when the library is unloaded.
    std::atexit(DestroyAtExit);
  }
  return g_instance.get();
}

void Global::Destroy() {
  std::unique_ptr<Global> instance;
  {
    std::lock_guard lock(g_instance_mutex);
    g_destroyed = true;
    instance = std::move(g_instance);
  }
}

Global::Global() : app_log_(paths_.LogPath()), load_thread_id_(platform::CurrentThreadId()) {
  app_log_.Open();
}

Global::~Global() {
  // The callback object belongs to the caller and may already be freed: it
  // is forgotten, never called. The logs close in reverse order.
  callback_ = nullptr;
  package_.reset();
}

bool Global::OpenSyncLogFile(std::u16string_view database_path) {
  return sync_log_.OpenFile(paths_.LogPath(), database_path);
}

void Global::CloseSyncLogFile() {
  sync_log_.CloseFile();
}

std::unique_ptr<Global::IPackage> Global::ReplaceUiPackage(std::unique_ptr<IPackage> package) {
  std::lock_guard lock(package_mutex_);
  package_.swap(package);
  return package;
}

bool Global::SetCallback(ICallback* callback) {
  std::lock_guard lock(callback_mutex_);
  if (callback_ || !callback) return false;
  callback_ = callback;
  return true;
}

void Global::ResetCallback(ICallback* callback) {
  std::lock_guard lock(callback_mutex_);
  if (callback_ == callback) callback_ = nullptr;
}

Global::ICallback* Global::Callback() const {
  std::lock_guard lock(callback_mutex_);
  return callback_;
}

bool Global::SetMainFrameWindow(uintptr_t window) {
  if (window == 0) return false;
  main_window_ = window;
  main_thread_id_ = platform::CurrentThreadId();
  return true;
}

bool Global::ExecuteTask(std::unique_ptr<CDeferredProcCall> task, uint32_t mode) {
  if (!task) return false;
  if (mode == kExecuteDispatch && task->MustRunOnUIThread()) {
    // Held while handing over, so the callback cannot be reset and freed
    // between the check and the call.
    std::lock_guard lock(callback_mutex_);
    if (callback_) {
      callback_->ExecuteTask(task.release());
      return true;
    }
  }
  return task->Run();
}

void AppLogVPrintf(const char* format, va_list args) {
  if (Global* global = Global::Get()) global->AppLog().VPrintf(format, args);
}

void AppLogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppLogVPrintf(format, args);
  va_end(args);
}

bool IsTerminating() {
  Global* global = Global::Get();
  return global && global->Terminating();
}

bool IsClosingBase() {
  Global* global = Global::Get();
  return global && global->ClosingBase();
}

}  // namespace scrivora
