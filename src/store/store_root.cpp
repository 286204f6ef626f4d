#include "store/store_root.h"

#include <memory>

#include "store/stages/limits.h"
#include "store/stages/resource_data.h"
#include "store/stages/summary_tables.h"
#include "store/stages/upload_accounting.h"
#include "store/tags.h"

namespace scrivora {

void ComposeStore(CSRBase& database) {
  auto accounting = std::make_shared<CUploadAccounting>();

  // Before-commit hook, in order (the in-commit hook is the summary tables').
  database.AddCommitStage(std::make_unique<CResourceOrphanStage>());
  database.AddCommitStage(std::make_unique<CTagRemovalStage>());
  database.AddCommitStage(std::make_unique<CLimitsStage>());
  database.AddCommitStage(std::make_unique<CUploadSizeStage>(accounting));
  // The full-text index update of changed note text joins here, between the
  // upload size and the quota check.
  database.AddCommitStage(std::make_unique<CQuotaCheckStage>(accounting));
  database.AddCommitStage(std::make_unique<CSummaryTablesStage>());
  database.AddCommitStage(std::make_unique<CResourceStorageStage>());
  database.AddCommitStage(std::make_unique<CUploadTotalStage>(accounting));

  // Opening: the resources table, then the summary tables (the full-text
  // index opens after them, outside the write lock).
  database.AddOpenStage(std::make_unique<CResourcesTableOpenStage>());
  database.AddOpenStage(std::make_unique<CSummaryTablesOpenStage>());
  database.AddOpenStage(std::make_unique<CUploadTotalOpenStage>(accounting));
}

}  // namespace scrivora
