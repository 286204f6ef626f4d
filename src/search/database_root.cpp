/*
 * Builds one full-text index that its commit and open stages share, then hands both stages to the
 * store's composition, which orders every stage.
 */
#include "search/database_root.h"

#include <memory>

#include "search/full_text_index.h"
#include "store/store_root.h"

namespace scrivora {

void ComposeDatabase(CSRBase& database) {
  auto index = std::make_shared<CFullTextIndex>(database);
  HigherStages higher;
  higher.full_text_commit = std::make_unique<CFullTextCommitStage>(index);
  higher.full_text_open = std::make_unique<CFullTextOpenStage>(index);
  ComposeStore(database, std::move(higher));
}

}  // namespace scrivora
