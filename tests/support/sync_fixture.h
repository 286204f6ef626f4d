#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/text.h"
#include "search/database_root.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "support/service_fixture.h"
#include "support/sync_client.h"
#include "support/temp_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace scrivora::test {

// Markup of a note holding `body`.
inline std::string NoteMarkup(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sr-note>" + body + "</sr-note>";
}

// Sync runs between a store and the loopback service: a store with the
// full-text index in a fresh folder (the library's configuration folder
// beside it), opened, and an engine of type `Engine` over a sync service
// object pointed at the service, reporting to `events_`. `other_` is for the
// test's second client of the service, the user's other device.
template <class Engine = CSync>
class SyncFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    const std::string config =
        (std::filesystem::path(store_.path()).parent_path() / "config").string();
    setenv("SCRIVORA_CONFIG_DIR", config.c_str(), 1);
    ASSERT_TRUE(db().Open(Utf8ToUtf16(store_.path())));
    MakeEngine("");
  }
  void TearDown() override {
    engine_.reset();
    service_.reset();
    db().Close();
    ServiceFixture::TearDown();
  }

  // The engine with a sync service of that advertisement language.
  void MakeEngine(const std::string& adLanguage) {
    engine_.reset();
    service_ = LoopbackSyncService(&db(), Service().Port(), adLanguage);
    engine_ = std::make_unique<Engine>(db(), *service_, &events_);
  }

  CSRBase& db() { return store_.db(); }
  uint64_t Calls(const char* method) { return Service().CallCount(method); }

  // Reads through a unit of work that is dropped again.
  template <class F>
  auto Read(F&& f) {
    CTran tran(db());
    ReadLockGuard guard(db().lock());
    return f(tran);
  }

  TempStore store_{/*create_tables=*/false, ComposeDatabase};
  std::unique_ptr<CSyncService> service_;
  SyncEvents events_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<ServiceClient> other_;
};

}  // namespace scrivora::test
