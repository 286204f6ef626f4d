#include "service/note_service.h"

#include "sync/srapi_text.h"

namespace scrivora::service {

CNoteService::CNoteService(ServiceOptions options, ServiceConfig config)
    : options_(std::move(options)),
      backend_(std::make_shared<CServiceBackend>(options_.databasePath, std::move(config),
                                                 options_.clock)) {
  backend_->SetTokenLifetimeMs(options_.tokenLifetimeMs);
  std::shared_ptr<srapi::UserStoreIf> userStore(backend_, backend_.get());
  std::shared_ptr<srapi::NoteStoreIf> noteStore(backend_, backend_.get());
  std::vector<CServiceHttpServer::Route> routes = {
      {std::string(srapi::kUserStorePath), true,
       std::make_shared<srapi::UserStoreProcessor>(userStore)},
      {std::string(srapi::kNoteStorePathPrefix) + "/", false,
       std::make_shared<srapi::NoteStoreProcessor>(noteStore)},
  };
  server_ = std::make_unique<CServiceHttpServer>(std::move(routes), options_.tls);
}

CNoteService::~CNoteService() {
  Stop();
}

void CNoteService::Start() {
  server_->Start(options_.port);
}

void CNoteService::Stop() {
  server_->Stop();
}

}  // namespace scrivora::service
