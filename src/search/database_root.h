#pragma once

#include "store/srbase.h"

namespace scrivora {

// Makes a newly made database object ready with every layer's stages: the
// store's own and the full-text index (its commit update and its open), in
// the order the store's composition root fixes. The exported creation
// function and the tests that want the index use it; call once, before the
// first open or commit.
void ComposeDatabase(CSRBase& database);

}  // namespace scrivora
