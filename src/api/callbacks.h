#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "runtime/global.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"
#include "sync/sync_engine.h"

// The callback objects the caller creates: a library-side callback whose
// operations, in slot order, forward to the caller's delegates, after the
// library's own work where a family adds some (the sync log; PNG encoding
// arrives with its family). Delegates are
// set before the object is handed over; calls may come from any thread.
namespace scrivora::api {

// The caller's delegates of one callback object, in the order of its set
// function. An empty delegate is skipped and gives the zero result.
// Thread-safe: the caller may set the delegates after the object is
// registered, while another thread calls them; a call uses the delegate that
// was set when it began.
template <class... D>
class DelegateSet {
 public:
  void Set(D... delegates) {
    std::lock_guard lock(mutex_);
    delegates_ = {delegates...};
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    delegates_ = {};
  }

  template <size_t N>
  bool Has() const {
    return Get<N>() != nullptr;
  }

  template <size_t N, class... A>
  auto Call(A... args) const {
    const auto delegate = Get<N>();
    using R = decltype(delegate(args...));
    if (!delegate) return R();
    return delegate(args...);
  }

 private:
  template <size_t N>
  auto Get() const {
    std::lock_guard lock(mutex_);
    return std::get<N>(delegates_);
  }

  mutable std::mutex mutex_;
  std::tuple<D...> delegates_{};
};

// A flag word of the library as the caller's one-byte boolean and back.
template <class F>
void WithByteFlag(bool* flag, F&& call) {
  SR_BOOL value = *flag ? 1 : 0;
  call(&value);
  *flag = value != 0;
}

SR_DATABASE* ToHandle(CSRBase* database);
SR_TRAN* ToHandle(CTran* tran);
CSRBase* FromHandle(SR_DATABASE* database);
CTran* FromHandle(SR_TRAN* tran);

// Database callbacks: registered with the database given at creation. The
// release waits for a call running on another thread and no call reaches the
// object after it. So a delegate must never wait for the thread that releases
// its object (a call handed to that thread synchronously, as a UI dispatcher
// does): the release and the delegate would wait for each other forever.
class MarshaledSRBaseCallback final : public CSRBase::ICallback {
 public:
  ~MarshaledSRBaseCallback() override { Unregister(); }

  void CanUpgrade(CTran* tran, bool* deny) override {
    WithByteFlag(deny, [&](SR_BOOL* flag) { delegates_.Call<0>(ToHandle(tran), flag); });
  }
  void CanOpen(CSRBase* database, bool* deny) override {
    WithByteFlag(deny, [&](SR_BOOL* flag) { delegates_.Call<1>(ToHandle(database), flag); });
  }
  void OnOpened(CSRBase* database) override { delegates_.Call<2>(ToHandle(database)); }
  void OnClosing(CSRBase* database) override { delegates_.Call<3>(ToHandle(database)); }
  void OnQuotaExceeded(CTran* tran, bool* deny) override {
    WithByteFlag(deny, [&](SR_BOOL* flag) { delegates_.Call<4>(ToHandle(tran), flag); });
  }
  void OnCommitted(CTran* tran, uint32_t flags) override {
    delegates_.Call<5>(ToHandle(tran), flags);
  }

  DelegateSet<SR_CAN_UPGRADE_DELEGATE, SR_CAN_OPEN_DELEGATE, SR_DATABASE_DELEGATE,
              SR_DATABASE_DELEGATE, SR_QUOTA_EXCEEDED_DELEGATE, SR_COMMITTED_DELEGATE>
      delegates_;
};

// Synchronisation events (slot 8 does nothing; slots 6 and 7 forward to the
// seventh and sixth delegates). A log line reaches the sync log (memory and
// file) before the delegate; a status is stored as the sync log's status.
class MarshaledSyncCallback final : public CSync::ICallback {
 public:
  void OnSyncStarted(CSync* engine, uint32_t flags) override {
    delegates_.Call<0>(static_cast<void*>(engine), flags);
  }
  void OnSyncFinished(CSync* engine, uint32_t kinds) override {
    delegates_.Call<1>(static_cast<void*>(engine), kinds);
  }
  void OnBeforeCommit(CSync* engine, CTran* tran, uint32_t kinds) override {
    delegates_.Call<2>(static_cast<void*>(engine), ToHandle(tran), kinds);
  }
  void OnCommitted(CSync* engine, CTran* tran, uint32_t kinds) override {
    delegates_.Call<3>(static_cast<void*>(engine), ToHandle(tran), kinds);
  }
  void OnProgress(uint32_t done, uint32_t total, uint8_t* cancel) override {
    delegates_.Call<4>(done, total, cancel);
  }
  void OnLogLine(uint32_t status, const char16_t* text) override;
  void OnStatus(uint32_t status) override;
  void OnError(uint32_t status) override { delegates_.Call<7>(status); }

  DelegateSet<SR_SYNC_EVENT_DELEGATE, SR_SYNC_EVENT_DELEGATE, SR_SYNC_TRAN_DELEGATE,
              SR_SYNC_TRAN_DELEGATE, SR_SYNC_PROGRESS_DELEGATE, SR_SYNC_STATUS_DELEGATE,
              SR_SYNC_LOG_LINE_DELEGATE, SR_SYNC_STATUS_DELEGATE>
      delegates_;
};

// Clipboard capture events; reference counted, starting with one reference.
class MarshaledClipboardCaptureCallback final {
 public:
  void Created(void* control) { delegates_.Call<0>(control); }
  void Destroyed(void* control) { delegates_.Call<1>(control); }
  void Captured(void* control) { delegates_.Call<2>(control); }
  void Failed(void* control, uint32_t reason) { delegates_.Call<3>(control, reason); }

  void AddRef() { references_.fetch_add(1); }
  // Drops one reference; frees the object when none is left.
  void Release();

  DelegateSet<SR_CAPTURE_CONTROL_DELEGATE, SR_CAPTURE_CONTROL_DELEGATE, SR_CAPTURE_CONTROL_DELEGATE,
              SR_CAPTURE_FAILED_DELEGATE>
      delegates_;

 private:
  std::atomic<int> references_{1};
};

// Screen capture events; Captured receives the image already encoded as PNG.
class MarshaledScreenCaptureCallback final {
 public:
  void Started() { delegates_.Call<0>(); }
  void Cancelled() { delegates_.Call<1>(); }
  void Captured(void* png, uint32_t length) { delegates_.Call<2>(png, length); }

  DelegateSet<SR_NOTIFY_DELEGATE, SR_NOTIFY_DELEGATE, SR_CAPTURED_IMAGE_DELEGATE> delegates_;
};

class MarshaledFolderImportCallback final {
 public:
  bool BeginScan(void* watcher, const char16_t* folder) {
    return delegates_.Call<0>(watcher, folder) != 0;
  }
  bool ImportFile(void* watcher, uint32_t notebook, const char16_t* path, uint64_t size) {
    return delegates_.Call<1>(watcher, notebook, path, size) != 0;
  }
  bool EndScan(void* watcher, const char16_t* folder, uint32_t imported) {
    return delegates_.Call<2>(watcher, folder, imported) != 0;
  }

  DelegateSet<SR_FOLDER_SCAN_DELEGATE, SR_FOLDER_IMPORT_FILE_DELEGATE, SR_FOLDER_SCAN_END_DELEGATE>
      delegates_;
};

class MarshaledExternalEditorMgrCallback final {
 public:
  void Opened(void* manager, uint32_t resource, uint32_t index) {
    delegates_.Call<0>(manager, resource, index);
  }
  void Updated(void* manager, uint32_t old_resource, uint32_t old_index, uint32_t new_resource,
               uint32_t new_index) {
    delegates_.Call<1>(manager, old_resource, old_index, new_resource, new_index);
  }

  DelegateSet<SR_EDITOR_OPENED_DELEGATE, SR_EDITOR_UPDATED_DELEGATE> delegates_;
};

class MarshaledUrlGeneratingCallback final {
 public:
  int32_t PageImageNumber(uint32_t resource) { return delegates_.Call<0>(resource); }

  DelegateSet<SR_URL_NUMBER_DELEGATE> delegates_;
};

// The global callback: hands deferred tasks to the caller's thread. The
// delegate receives the task and its ownership (it runs it through
// Global_ExecuteTask); without a delegate the task is destroyed unrun.
class MarshaledGlobalCallback final : public Global::ICallback {
 public:
  ~MarshaledGlobalCallback() override;
  void ExecuteTask(CDeferredProcCall* task) override;

  DelegateSet<SR_EXECUTE_TASK_DELEGATE> delegates_;
};

}  // namespace scrivora::api
