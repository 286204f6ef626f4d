/*
 * Test fixture that opens a temporary store built with ComposeDatabase, so every commit also
 * updates the full-text index. It offers helpers to create notes, read a note's title and flags,
 * search the index and run SQL on the store file. SetUp points SCRIVORA_CONFIG_DIR at a config
 * folder beside the store, opens the store and asserts that it has a full-text index; TearDown
 * closes it. NewNote commits its own unit of work, so a note it makes is visible to the readers
 * and searches that follow.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "search/full_text_index.h"
#include "store/item_kinds.h"
#include "store/note_content.h"
#include "store/notes.h"
#include "store/open_store.h"
#include "store/tran.h"
#include "support/temp_store.h"

namespace scrivora::test {

// The XML declaration and DOCTYPE that Content puts in front of every body, so the stored content
// is a whole document and not a bare fragment.
inline constexpr std::u16string_view kPrologue =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    u"<!DOCTYPE sr-note SYSTEM \"https://xml.scrivora.com/pub/srml.dtd\">\n";

// An opened store composed with every layer, so commits update the full-text
// index; shortcuts to make notes and read the store file.
class IndexedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config =
        (std::filesystem::path(store_.path()).parent_path() / "config").string();
    // The overwrite flag 1 replaces any value already in the environment, so the config folder
    // always sits beside this fixture's own temporary store.
    setenv("SCRIVORA_CONFIG_DIR", config.c_str(), 1);
    // LastErrorName is streamed only when the open fails, naming the error code in the assertion
    // message.
    ASSERT_TRUE(db().Open(Utf8ToUtf16(store_.path()))) << LastErrorName();
    // Search and index() dereference this pointer, so the fixture stops here when the composed
    // store has no index.
    ASSERT_NE(FullTextIndexOf(db()), nullptr);
  }
  void TearDown() override { db().Close(); }

  CSRBase& db() { return store_.db(); }
  const std::string& path() const { return store_.path(); }
  // Dereferences the index without a check; SetUp's assertion is what guarantees it exists while
  // the store is open.
  CFullTextIndex& index() { return *FullTextIndexOf(db()); }
  uint32_t aid(Wk wk) { return db().aid(wk); }

  // A committed note with the content (wrapped in sr-note) and its derived
  // attributes; `title` empty: none given.
  uint32_t NewNote(std::u16string_view body, std::u16string_view title = u"") {
    CTran tran(db());
    // On failure the EXPECT records the error and the method returns uid 0 instead of
    // dereferencing null.
    CItem* note = CreateNote(tran, Guid{}, title, 0);
    EXPECT_NE(note, nullptr) << LastErrorName();
    if (!note) return 0;
    const uint32_t uid = note->uid();
    EXPECT_TRUE(SetNoteContent(tran, *note, Content(body)));
    // Derives the title and the other attributes before the commit, so the index is fed the
    // derived values; the result is not checked here.
    UpdateNoteContentAttributes(tran, uid);
    EXPECT_TRUE(tran.Commit()) << LastErrorName();
    return uid;
  }

  // For the body u"<b>x</b>" this yields the prologue followed by <sr-note><b>x</b></sr-note>.
  static std::u16string Content(std::u16string_view body) {
    return std::u16string(kPrologue) + u"<sr-note>" + std::u16string(body) + u"</sr-note>";
  }

  // Reads in a fresh unit of work that is never committed; an unknown uid gives an empty name.
  std::u16string Title(uint32_t uid) {
    CTran tran(db());
    const CItem* note = tran.GetItem(uid);
    std::u16string name;
    if (note) GetName(*note, name);
    return name;
  }
  uint32_t Flags(uint32_t uid) {
    CTran tran(db());
    const CItem* note = tran.GetItem(uid);
    // An unknown uid reads as flags 0, so bit checks on it see every flag clear.
    return note ? GetFlags(*note, aid(Wk::FLAGS)) : 0;
  }

  std::vector<uint32_t> Search(const std::string& expression) {
    std::vector<uint32_t> uids;
    index().Search(expression, uids);
    // Sorting lets tests compare against a sorted vector whatever order the index returns.
    std::sort(uids.begin(), uids.end());
    return uids;
  }

  // "uid|type|text" of every entry, in row order.
  std::vector<std::string> Entries() {
    // Joins the auxiliary table to fts on rowid, pairing each entry's uid and type with its
    // indexed text.
    return Query(
        "SELECT fts_aux.uid, fts_aux.type, fts.text FROM fts_aux JOIN fts "
        "ON fts.rowid = fts_aux.rowid ORDER BY fts_aux.rowid");
  }
  std::vector<std::string> Query(const std::string& sql) { return QueryFile(path(), sql); }

 private:
  // Built when the fixture is constructed, before SetUp runs, so path() is already known when
  // SetUp derives the config folder.
  TempStore store_{/*create_tables=*/false, ComposeDatabase};
};

}  // namespace scrivora::test
