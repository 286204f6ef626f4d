#pragma once

#include <sqlite3.h>

namespace scrivora {

// Registers, in this order, the collation "NOCASEUTF8" and the functions
// ATTRVAL, LINKVAL, UINTVAL, TEXTVAL, DATEVAL, LONGVAL, HASLINK, HASFLAG,
// HASTEXT and UIDIN on a new connection; stops at the first failure and
// returns its SQLite code. `holder` is passed as user data (unused).
int RegisterSqlFunctions(sqlite3* db, void* holder);

// The "NOCASEUTF8" order of two UTF-8 byte strings: sequences decoded to
// 16-bit values, each lower-cased on its own, compared as unsigned numbers;
// an invalid sequence ends its string. -1, 0 or 1.
int CompareNoCaseUtf8(const void* a, int a_length, const void* b, int b_length);

}  // namespace scrivora
