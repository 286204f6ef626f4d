#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/open_store.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora::test {

// The stored bytes of a LONG value, as hex(data) shows them.
inline std::string Hex64(uint64_t value) {
  std::string hex;
  for (int i = 0; i < 8; ++i, value >>= 8) {
    const char digits[] = "0123456789ABCDEF";
    hex += digits[(value >> 4) & 0xF];
    hex += digits[value & 0xF];
  }
  return hex;
}

// An opened store with every stage of the composition root, and shortcuts
// for the tests of the commit's stages.
class StageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.opened()) << LastErrorName(); }

  CSRBase& db() { return store_.db(); }
  uint32_t aid(Wk index) { return db().aid(index); }

  // Rows of a query on the store file, columns joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) { return QueryFile(store_.path(), sql); }
  std::string One(const std::string& sql) {
    const std::vector<std::string> rows = Rows(sql);
    return rows.empty() ? "<none>" : rows.front();
  }
  std::string Attr(uint32_t uid, Wk wk, uint32_t afl, const char* column = "hex(data)") {
    return One("SELECT " + std::string(column) + " FROM attrs WHERE uid=" + std::to_string(uid) +
               " AND aid=" + std::to_string(aid(wk)) + " AND afl=" + std::to_string(afl));
  }

  // A note in ACTIVE_NOTES with the content, in the unit of work.
  CItem* Note(CTran& tran, std::u16string_view title, std::u16string_view content = u"<p>x</p>") {
    CItem* note = CreateNote(tran, Guid{}, title, 0);
    EXPECT_TRUE(note && SetNoteContent(tran, *note, content)) << LastErrorName();
    return note;
  }

  // Runs `change` in a unit of work and commits it with `flags`.
  template <class F>
  bool Commit(F&& change, uint32_t flags = 0) {
    CTran tran(db());
    change(tran);
    const bool ok = tran.Commit(flags);
    error_text_ = tran.error_text();
    return ok;
  }

  // Closes and opens the store again (the open stages run).
  void Reopen() {
    ASSERT_TRUE(db().Close());
    ASSERT_TRUE(db().Open(Utf8ToUtf16(store_.path()))) << LastErrorName();
  }

  OpenStore store_;
  std::u16string error_text_;
};

}  // namespace scrivora::test
