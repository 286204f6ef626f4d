#include "store/store_root.h"

#include <memory>
#include <utility>

#include "store/stages/limits.h"
#include "store/stages/resource_data.h"
#include "store/stages/summary_tables.h"
#include "store/stages/upload_accounting.h"
#include "store/tags.h"

namespace scrivora {

void ComposeStore(CSRBase& database, HigherStages higher) {
  auto accounting = std::make_shared<CUploadAccounting>();

  // Before-commit hook, in order (the in-commit hook is the summary tables').
  database.AddCommitStage(std::make_unique<CResourceOrphanStage>());
  database.AddCommitStage(std::make_unique<CTagRemovalStage>());
  database.AddCommitStage(std::make_unique<CLimitsStage>());
  database.AddCommitStage(std::make_unique<CUploadSizeStage>(accounting));
  // The full-text index update of changed note text, between the upload size
  // and the quota check.
  if (higher.full_text_commit) database.AddCommitStage(std::move(higher.full_text_commit));
  database.AddCommitStage(std::make_unique<CQuotaCheckStage>(accounting));
  database.AddCommitStage(std::make_unique<CSummaryTablesStage>());
  database.AddCommitStage(std::make_unique<CResourceStorageStage>());
  database.AddCommitStage(std::make_unique<CUploadTotalStage>(accounting));

  // Opening: the resources table, then the summary tables, then the
  // full-text index (which opens outside the write lock).
  database.AddOpenStage(std::make_unique<CResourcesTableOpenStage>());
  database.AddOpenStage(std::make_unique<CSummaryTablesOpenStage>());
  database.AddOpenStage(std::make_unique<CUploadTotalOpenStage>(accounting));
  if (higher.full_text_open) database.AddOpenStage(std::move(higher.full_text_open));
}

}  // namespace scrivora
