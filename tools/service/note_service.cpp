/*
 * Builds the note service: one backend serves as both the user-store and the note-store handler,
 * each wrapped in its Thrift processor. The HTTP server routes the exact user path to one and the
 * note path prefix to the other. A shared event handler on both processors counts dispatched calls
 * by method name for CallCount; Start and Stop pass through to the server.
 */
#include "service/note_service.h"

#include <thrift/TProcessor.h>

#include "sync/srapi_text.h"

namespace scrivora::service {

// Counts the calls the processors dispatch, by method name.
class CNoteService::CallCounter : public apache::thrift::TProcessorEventHandler {
 public:
  void* getContext(const char* fn_name, void*) override {
    std::string name(fn_name);
    // The processors name calls "<Service>.<method>".
    const size_t dot = name.rfind('.');
    // "NoteStore.getNote" is counted as "getNote", so methods with the same name in both services
    // share one count.
    if (dot != std::string::npos) name.erase(0, dot + 1);
    std::lock_guard lock(mutex_);
    ++counts_[name];
    return nullptr;
  }
  uint64_t Count(const std::string& method) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(method);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, uint64_t> counts_;
};

CNoteService::CNoteService(ServiceOptions options, ServiceConfig config)
    : counter_(std::make_shared<CallCounter>()),
      options_(std::move(options)),
      backend_(std::make_shared<CServiceBackend>(options_.databasePath, std::move(config),
                                                 options_.clock)) {
  backend_->SetTokenLifetimeMs(options_.tokenLifetimeMs);
  // Both interfaces share ownership of the single backend while pointing at its two base classes.
  std::shared_ptr<srapi::UserStoreIf> userStore(backend_, backend_.get());
  std::shared_ptr<srapi::NoteStoreIf> noteStore(backend_, backend_.get());
  auto userProcessor = std::make_shared<srapi::UserStoreProcessor>(userStore);
  auto noteProcessor = std::make_shared<srapi::NoteStoreProcessor>(noteStore);
  userProcessor->setEventHandler(counter_);
  noteProcessor->setEventHandler(counter_);
  std::vector<CServiceHttpServer::Route> routes = {
      {std::string(srapi::kUserStorePath), true, userProcessor},
      {std::string(srapi::kNoteStorePathPrefix) + "/", false, noteProcessor},
  };
  server_ = std::make_unique<CServiceHttpServer>(std::move(routes), options_.tls);
}

CNoteService::~CNoteService() {
  Stop();
}

void CNoteService::Start() {
  server_->Start(options_.port);
}

uint64_t CNoteService::CallCount(const std::string& method) const {
  return counter_->Count(method);
}

void CNoteService::Stop() {
  server_->Stop();
}

}  // namespace scrivora::service
