#pragma once

#include "store/srbase.h"

namespace scrivora {

// The composition root: plugs every commit stage and open stage into a newly
// made database object, in the fixed order of the commit and of opening.
// This is the only place stages are plugged in; the exported creation
// function and the tests both go through it. Call once, before the first
// open or commit.
void ComposeStore(CSRBase& database);

}  // namespace scrivora
