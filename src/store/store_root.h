#pragma once

#include <memory>

#include "store/srbase.h"

namespace scrivora {

// The stages that layers above the store contribute at fixed points of the
// commit and of opening (the store cannot name them itself). Any may be
// null: a store composed without them simply lacks that part.
struct HigherStages {
  // Before-commit: the full-text index update of changed note text.
  std::unique_ptr<ICommitStage> full_text_commit;
  // Opening: the full-text index, after the summary tables.
  std::unique_ptr<IOpenStage> full_text_open;
};

// The composition root: plugs every commit stage and open stage into a newly
// made database object, in the fixed order of the commit and of opening,
// the higher layers' stages at their places. This is the only place that
// decides the order; the exported creation function and the tests both come
// through it (search/database_root.h composes the full database). Call once,
// before the first open or commit.
void ComposeStore(CSRBase& database, HigherStages higher = {});

}  // namespace scrivora
