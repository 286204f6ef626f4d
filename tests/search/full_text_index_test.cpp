/*
 * Tests the full-text index: how text is normalised and turned into match expressions, how entries
 * are added, detached and searched, and how committing a transaction keeps the index in step with
 * note titles, bodies and tags. The IndexedStoreTest fixture supplies the database, the index and
 * helpers such as Entries, which lists index rows as uid|type|text, and Search. Later tests check
 * that a missing or misshapen index table is rebuilt on the next open without failing commits.
 */
#include "search/full_text_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "search/indexed_store.h"
#include "store/connection.h"
#include "store/tags.h"

namespace scrivora::test {
namespace {

using Rows = std::vector<std::string>;

TEST(FullTextTextTest, NormalisationOfSeparators) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},
      {"x  ", "x "},
      {" \t\n", ""},
      {"  lead\r\n\x01trail", "lead trail"},
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 "},
      {"\xC2", "\xC2"},
  };
  // Runs of spaces, tabs, line breaks, control characters and the two-byte separator of the first
  // case become one space; a leading run is dropped, a trailing run stays as one space, and a lone
  // lead byte passes through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeIndexText(c.in), c.out);
  }
}

TEST(FullTextTextTest, MatchExpressionOfAnItem) {
  // The second flag quotes the text as a phrase and the third appends '*' for a prefix match; the
  // text is converted to UTF-8, where a lone surrogate becomes '?'.
  EXPECT_EQ(FullTextMatchExpression(u"trip", false, true), "trip*");
  EXPECT_EQ(FullTextMatchExpression(u"e mail", false, true), "e mail*");
  EXPECT_EQ(FullTextMatchExpression(u"red sea", true, false), "\"red sea\"");
  EXPECT_EQ(FullTextMatchExpression(u"blue tri", true, true), "\"blue tri\"*");
  EXPECT_EQ(FullTextMatchExpression(u"caf\u00E9\xD83D", false, false), "caf\xC3\xA9?");
}

using FullTextIndexTest = IndexedStoreTest;

TEST_F(FullTextIndexTest, AddTextEdgeCases) {
  // Empty text is refused and adds nothing, but whitespace-only text is kept as an empty entry; a
  // type of 0 is stored as NULL, and the stored text is normalised.
  EXPECT_FALSE(index().AddText(7, 1, ""));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(index().AddText(7, 1, " \t\n"));
  EXPECT_TRUE(index().AddText(7, 0,
                              "a\xC2\xA0\xC2\xA0"
                              "b"));
  EXPECT_TRUE(index().AddText(8, 2, "x  "));
  EXPECT_EQ(Entries(), (Rows{"7|1|", "7|NULL|a b", "8|2|x "}));

  // Detaching keeps the rows but sets their uid to 0, so a search still finds them, under uid 0.
  EXPECT_TRUE(index().Detach(7, kFullTextAll));
  EXPECT_EQ(Entries(), (Rows{"0|1|", "0|NULL|a b", "8|2|x "}));
  std::vector<uint32_t> uids;
  EXPECT_TRUE(index().Search("a", uids));
  EXPECT_EQ(uids, std::vector<uint32_t>{0});
  // A malformed expression fails with a code; finding nothing does not.
  for (const char* malformed : {"\"unbalanced", "a AND", "(a"}) {
    // The error is cleared first, so the code checked afterwards can only come from this search.
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(index().Search(malformed, uids));
    EXPECT_TRUE(uids.empty());
    EXPECT_EQ(LastError(), ErrorCode::CANT_RETRIEVE_TOTAL_FTSDOCS_NUMBER) << malformed;
  }
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(index().Search("nothing*", uids));
  EXPECT_EQ(LastError(), ErrorCode::NONE);
}

TEST_F(FullTextIndexTest, CommitIndexesTitleBodyAndTags) {
  CTran tran(db());
  CItem* urgent = CreateTag(tran, Guid{}, u"Urgent");
  CItem* home = CreateTag(tran, Guid{}, u"HOME");
  CItem* note = CreateNote(tran, Guid{}, u"\u00C4PFEL Mix", 0);
  const uint32_t uid = note->uid();
  const uint32_t tags[] = {urgent->uid(), home->uid()};
  ASSERT_TRUE(AddNoteTags(tran, *note, tags));
  ASSERT_TRUE(SetNoteContent(tran, *note, Content(u"<div>Body words</div>")));
  ASSERT_TRUE(UpdateNoteContentAttributes(tran, uid));
  ASSERT_TRUE(tran.Commit()) << LastErrorName();

  const Rows rows = Query(
      "SELECT fts_aux.type, fts.text FROM fts_aux JOIN fts ON fts.rowid = "
      "fts_aux.rowid WHERE fts_aux.uid = " +
      std::to_string(uid) + " ORDER BY fts_aux.type");
  // Type 1 holds the body with its markup stripped, type 2 the title and type 3 the tag names in
  // the order given; all are lowercased, including the non-ASCII first letter, and normalised.
  EXPECT_EQ(rows, (Rows{"1|body words ", "2|\xC3\xA4pfel mix", "3|urgent home"}));
  EXPECT_EQ(Search("home"), std::vector<uint32_t>{uid});
  EXPECT_EQ(Search("\"\xC3\xA4pfel mix\""), std::vector<uint32_t>{uid});
}

TEST_F(FullTextIndexTest, ChangesDetachWhatTheyReplace) {
  const uint32_t uid = NewNote(u"text", u"First");
  {
    CTran tran(db());
    ASSERT_TRUE(tran.SetText(*tran.GetItem(uid), 0, 0, std::u16string_view(u"Second")));
    ASSERT_TRUE(tran.Commit());
  }
  // Changing the title detaches the old entry to uid 0 and adds a new one, so the old word is
  // still found, but only under uid 0.
  EXPECT_EQ(Query("SELECT fts_aux.uid, fts.text FROM fts_aux JOIN fts ON fts.rowid = "
                  "fts_aux.rowid WHERE type = 2 ORDER BY fts_aux.rowid"),
            (Rows{"0|first", std::to_string(uid) + "|second"}));
  EXPECT_EQ(Search("first"), std::vector<uint32_t>{0});

  // Moving the note to a notebook touches no indexed attribute.
  const Rows before = Entries();
  {
    CTran tran(db());
    CItem* notebook = CreateNotebook(tran, Guid{}, u"Travel");
    ASSERT_TRUE(SetNoteNotebook(tran, *tran.GetItem(uid), notebook->uid()));
    ASSERT_TRUE(tran.Commit()) << LastErrorName();
  }
  EXPECT_EQ(Entries(), before);

  // Deleting the note detaches every entry.
  {
    CTran tran(db());
    ASSERT_TRUE(tran.KillItem(uid));
    ASSERT_TRUE(tran.Commit());
  }
  EXPECT_EQ(Query("SELECT count(*) FROM fts_aux WHERE uid = " + std::to_string(uid)), Rows{"0"});
  for (const char* word : {"second", "text"}) {
    const std::vector<uint32_t> found = Search(word);
    // Detached rows may still hold these words, so a result of only uid 0 is accepted.
    EXPECT_TRUE(found.empty() || found == std::vector<uint32_t>{0}) << word;
  }
}

TEST_F(FullTextIndexTest, AMissingIndexTableDoesNotFailTheCommit) {
  for (const char* table : {"fts_aux", "fts"}) {
    SCOPED_TRACE(table);
    std::string error;
    // With either table dropped the index cannot take the change, yet the commit below must still
    // succeed and save the new title.
    ASSERT_TRUE(db().ExecSQL(std::string("DROP TABLE ") + table, error)) << error;
    const uint32_t uid = NewNote(u"text", u"First");
    {
      CTran tran(db());
      ASSERT_TRUE(tran.SetText(*tran.GetItem(uid), 0, 0, std::u16string_view(u"Second")));
      ASSERT_TRUE(tran.Commit()) << LastErrorName();
    }
    EXPECT_EQ(Title(uid), u"Second");

    // The next open makes the index again.
    db().Close();
    ASSERT_TRUE(db().Open(Utf8ToUtf16(path())));
    // Reopening finds the table missing and recreates it, which kCreated reports.
    EXPECT_EQ(index().flags(), CFullTextIndex::kOpen | CFullTextIndex::kCreated);
    const uint32_t later = NewNote(u"later");
    EXPECT_EQ(Search("later"), std::vector<uint32_t>{later});
  }
}

TEST_F(FullTextIndexTest, OpenCreatesValidatesAndRecreates) {
  // A new database creates the index on its first open.
  EXPECT_EQ(index().flags(), CFullTextIndex::kOpen | CFullTextIndex::kCreated);
  NewNote(u"kept");
  db().Close();
  // Closing the database clears the flags, and opening the index alone then fails because the
  // database is closed.
  EXPECT_EQ(index().flags(), 0u);
  EXPECT_FALSE(index().Open());
  EXPECT_EQ(LastError(), ErrorCode::BASE_NOT_OPEN);

  ASSERT_TRUE(db().Open(Utf8ToUtf16(path())));
  // Reopening an existing, well-formed index sets kOpen without kCreated and keeps the earlier
  // entries.
  EXPECT_EQ(index().flags(), CFullTextIndex::kOpen);
  EXPECT_EQ(Search("kept").size(), 1u);

  std::string error;
  ASSERT_TRUE(db().ExecSQL("DROP TABLE fts_aux", error)) << error;
  // An fts_aux without its type column is not the expected shape, so the next open drops the old
  // entries and recreates the table with both columns and its uid index.
  ASSERT_TRUE(db().ExecSQL("CREATE TABLE fts_aux (uid INTEGER NOT NULL)", error)) << error;
  db().Close();
  ASSERT_TRUE(db().Open(Utf8ToUtf16(path())));
  EXPECT_EQ(index().flags(), CFullTextIndex::kOpen | CFullTextIndex::kCreated);
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name = 'fts_aux'"),
            Rows{"CREATE TABLE fts_aux (uid INTEGER NOT NULL, type INTEGER)"});
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'fts_aux_uid_idx'"), Rows{"1"});

  // A shape that cannot be read for the moment keeps the index as it is.
  NewNote(u"kept");
  {
    ConnectionRef ref = db().Connection();
    // The authorizer is in force only for this Open call and is removed right after, so later
    // statements run without it.
    sqlite3_set_authorizer(
        ref->handle(),
        [](void*, int, const char* a, const char* b, const char*, const char*) {
          // Denies reading the column list of a table.
          for (const char* arg : {a, b}) {
            if (arg && std::string_view(arg).find("table_info") != std::string_view::npos) {
              return SQLITE_DENY;
            }
          }
          return SQLITE_OK;
        },
        nullptr);
    EXPECT_TRUE(index().Open());
    sqlite3_set_authorizer(ref->handle(), nullptr, nullptr);
  }
  EXPECT_EQ(index().flags(), CFullTextIndex::kOpen);
  // kOpen without kCreated and the unchanged row count show that Open went ahead on the existing
  // tables.
  EXPECT_EQ(Query("SELECT count(*) FROM fts"), Rows{"2"});
}

}  // namespace
}  // namespace scrivora::test
