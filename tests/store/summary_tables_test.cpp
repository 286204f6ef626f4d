/*
 * Tests the two summary tables, note_attr and resource_attr, that commits keep in step with notes
 * and resources. It checks their exact CREATE statements and indexes, the rows and columns each
 * commit writes, how tag and notebook renames and deletions reach the rows, and how an open
 * rebuilds a table that no longer matches the stored items. The SummaryTables fixture builds on
 * StageTest, whose Commit, One, Rows and Reopen helpers run a transaction, read back pipe-joined
 * text and reopen the store. Several tests damage a table with raw SQL and then check what commits
 * and the next open do. The last test checks SortNotes, which orders uids by a summary column.
 */
#include "store/stages/summary_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/stage_fixture.h"
#include "store/stages/resource_data.h"
#include "support/temp_store.h"

namespace scrivora::test {
namespace {

// Fixture with helpers that read one note_attr row and that create or rename an item, each in a
// commit of its own.
class SummaryTables : public StageTest {
 protected:
  std::string Row(uint32_t uid, const char* columns) {
    return One(std::string("SELECT ") + columns +
               " FROM note_attr WHERE uid=" + std::to_string(uid));
  }
  // Uses a zero Guid. If the commit fails, the EXPECT records the failure and 0 comes back,
  // because uid keeps its initial value.
  uint32_t MakeTag(std::u16string_view name) {
    uint32_t uid = 0;
    EXPECT_TRUE(Commit([&](CTran& t) { uid = CreateTag(t, Guid{}, name)->uid(); }));
    return uid;
  }
  // Writes attribute id 0 at index 0, which the tests read back as the tag or notebook name. The
  // inner ASSERT only leaves the lambda, so the outer ASSERT checks the commit result.
  void Rename(uint32_t uid, std::u16string_view name) {
    ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(t.SetText(*t.GetItem(uid), 0, 0, name)); }));
  }
};

// Each string must match character for character. Every text column collates with NOCASEUTF8,
// counters and flags default to 0, and text, dates and coordinates default to NULL. Adding,
// renaming or reordering a column means changing these strings.
TEST(SummaryTableSql, CreateStatementsAreExact) {
  EXPECT_EQ(CNoteAttr().CreateSql(),
            "CREATE TABLE note_attr (uid INTEGER PRIMARY KEY, title TEXT DEFAULT NULL COLLATE "
            "NOCASEUTF8, author TEXT DEFAULT NULL COLLATE NOCASEUTF8, notebook TEXT DEFAULT NULL "
            "COLLATE NOCASEUTF8, tags TEXT DEFAULT NULL COLLATE NOCASEUTF8, date_created REAL "
            "DEFAULT NULL, date_updated REAL DEFAULT NULL, date_deleted REAL DEFAULT NULL, "
            "date_subject REAL DEFAULT NULL, source TEXT DEFAULT NULL COLLATE NOCASEUTF8, "
            "source_url TEXT DEFAULT NULL COLLATE NOCASEUTF8, source_app TEXT DEFAULT NULL "
            "COLLATE NOCASEUTF8, latitude REAL DEFAULT NULL, longitude REAL DEFAULT NULL, "
            "altitude REAL DEFAULT NULL, is_deleted INTEGER DEFAULT 0, sync INTEGER DEFAULT 0, "
            "size INTEGER DEFAULT 0)");
  EXPECT_EQ(CResourceAttr().CreateSql(),
            "CREATE TABLE resource_attr (uid INTEGER PRIMARY KEY, note INTEGER DEFAULT 0, "
            "original INTEGER DEFAULT 0, mime TEXT DEFAULT NULL COLLATE NOCASEUTF8, width "
            "INTEGER DEFAULT 0, height INTEGER DEFAULT 0, duration INTEGER DEFAULT 0, source_url "
            "TEXT DEFAULT NULL COLLATE NOCASEUTF8, timestamp REAL DEFAULT NULL, latitude REAL "
            "DEFAULT NULL, longitude REAL DEFAULT NULL, altitude REAL DEFAULT NULL, camera_make "
            "TEXT DEFAULT NULL COLLATE NOCASEUTF8, camera_model TEXT DEFAULT NULL COLLATE "
            "NOCASEUTF8, reco_type TEXT DEFAULT NULL COLLATE NOCASEUTF8, file_name TEXT DEFAULT "
            "NULL COLLATE NOCASEUTF8, is_attachment INTEGER DEFAULT 0, size INTEGER DEFAULT 0)");
}

// Each table has 18 columns. The expected 17 indexes equals the count of columns besides the uid
// primary key.
TEST_F(SummaryTables, OpenCreatesBothTablesWithTheirIndexes) {
  for (const char* table : {"note_attr", "resource_attr"}) {
    SCOPED_TRACE(table);
    // In LIKE, '_' matches any single character, so the pattern needs at least one character
    // between the table name and "_idx".
    EXPECT_EQ(One(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                              "tbl_name='") +
                  table + "' AND name LIKE '" + table + "_%_idx'"),
              "17");
  }
  // The index statement is compared exactly, including the lowercase "on".
  EXPECT_EQ(One("SELECT sql FROM sqlite_master WHERE name='note_attr_date_created_idx'"),
            "CREATE INDEX note_attr_date_created_idx on note_attr (date_created)");
}

// A new note's row from memory; sync and size follow in the same commit.
TEST_F(SummaryTables, NewNoteRow) {
  // Each tag is created in its own commit, with mixed case. They are attached below as cherry,
  // banana, apple, yet the tags column reads "apple, Banana, cherry": sorted without regard to
  // case and joined by ", ".
  const uint32_t apple = MakeTag(u"apple"), banana = MakeTag(u"Banana"),
                 cherry = MakeTag(u"cherry");
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* n = Note(t, u"Title", u"<p>hello</p>");
    note = n->uid();
    CItem* notebook = CreateSynchronizedNotebook(t, Guid{}, u"Work");
    ASSERT_TRUE(SetNoteNotebook(t, *n, notebook->uid()));
    const uint32_t tags[] = {cherry, banana, apple};
    ASSERT_TRUE(SetNoteTags(t, *n, tags));
    ASSERT_TRUE(t.SetText(*n, aid(Wk::AUTHOR), 0, u"Ann"));
    ASSERT_TRUE(t.SetText(*n, aid(Wk::SOURCEURL), 0, u"http://example.org"));
    ASSERT_TRUE(SetCoordinate(t, *n, aid(Wk::LATITUDE), 12.5));
    // A date is stored as the REAL given, so 738000.5 reads back unchanged.
    ASSERT_TRUE(t.SetDate(*n, aid(Wk::DATE_CREATED), 738000.5));
  })) << Utf16ToUtf8(error_text_);
  // date_updated, source and longitude were never set and stay NULL. sync is 1 after an ordinary
  // commit, while size is compared with GetNoteSize instead of a fixed number.
  EXPECT_EQ(Row(note,
                "title, author, notebook, tags, date_created, date_updated, source, source_url, "
                "latitude, longitude, is_deleted, sync, size"),
            "Title|Ann|Work|apple, Banana, cherry|738000.5|NULL|NULL|http://example.org|12.5|NULL|"
            "0|1|" +
                std::to_string(GetNoteSize(db(), note)));
}

// Only changed columns are written, of every kind of source (text, date,
// number, coordinate); a removed attribute becomes NULL with a statement that
// binds nothing but the uid.
TEST_F(SummaryTables, ModifiedItemsUpdateOnlyChangedColumns) {
  uint32_t note = 0, resource = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* n = Note(t, u"Title");
    note = n->uid();
    ASSERT_TRUE(t.SetText(*n, aid(Wk::AUTHOR), 0, u"Ann"));
    resource = AddResourceToNote(t, note, u"r", std::vector<uint8_t>(10, 1));
    ASSERT_TRUE(t.SetText(*t.GetItem(resource), aid(Wk::RESOURCE_DATA_TYPE), 0, u"image/png"));
  }));
  // The UPDATEs of the two summary tables a commit runs.
  const auto updates = [&](auto&& change) {
    StatementTrace trace(*db().Connection());
    EXPECT_TRUE(Commit(change)) << Utf16ToUtf8(error_text_);
    std::vector<std::string> found;
    for (const std::string& sql : trace.statements()) {
      if (sql.starts_with("UPDATE note_attr") || sql.starts_with("UPDATE resource_attr")) {
        found.push_back(sql);
      }
    }
    return found;
  };
  // Column updates come first, note before resource, followed by a second pass that rewrites the
  // note's sync and size and the resource's size. Each SET lists only the changed columns, in
  // table order: author, date_updated, longitude.
  EXPECT_EQ(updates([&](CTran& t) {
              CItem* n = t.GetItem(note);
              ASSERT_TRUE(t.SetText(*n, aid(Wk::AUTHOR), 0, u"Bob"));
              ASSERT_TRUE(t.SetDate(*n, aid(Wk::DATE_UPDATED), 739000.25));
              ASSERT_TRUE(SetCoordinate(t, *n, aid(Wk::LONGITUDE), -3.5));
              CItem* r = t.GetItem(resource);
              ASSERT_TRUE(t.SetText(*r, aid(Wk::RESOURCE_DATA_TYPE), 0, u"image/jpeg"));
              ASSERT_TRUE(t.SetUInt(*r, aid(Wk::RESOURCE_WIDTH), 640));
            }),
            (std::vector<std::string>{
                "UPDATE note_attr SET author=?, date_updated=?, longitude=? WHERE uid=?",
                "UPDATE resource_attr SET mime=?, width=? WHERE uid=?",
                "UPDATE note_attr SET sync=?, size=? WHERE uid=?",
                "UPDATE resource_attr SET size=? WHERE uid=?"}));
  EXPECT_EQ(Row(note, "title, author, date_updated, longitude"), "Title|Bob|739000.25|-3.5");
  EXPECT_EQ(One("SELECT mime, width FROM resource_attr WHERE uid=" + std::to_string(resource)),
            "image/jpeg|640");

  // The removed author is written as a literal null, so only the uid is bound. sync and size are
  // still rewritten.
  EXPECT_EQ(updates([&](CTran& t) {
              ASSERT_TRUE(t.RemoveAttr(*t.GetItem(note), aid(Wk::AUTHOR), kTextAfl));
            }),
            (std::vector<std::string>{"UPDATE note_attr SET author=null WHERE uid=?",
                                      "UPDATE note_attr SET sync=?, size=? WHERE uid=?"}));
  EXPECT_EQ(Row(note, "title, author"), "Title|NULL");
}

// A note whose only change is a new resource: no column update, but its size
// is recomputed; the resource gets its own row.
TEST_F(SummaryTables, NewResourceRecomputesTheNotesSize) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { note = Note(t, u"n", u"<p>abc</p>")->uid(); }));
  // Kept as text, then parsed with stoul, so the expected size can be derived from it.
  const std::string before = Row(note, "size");
  StatementTrace trace(*db().Connection());
  uint32_t resource = 0;
  const std::vector<uint8_t> bytes(3000, 7);
  ASSERT_TRUE(Commit([&](CTran& t) {
    resource = AddResourceToNote(t, note, u"img", bytes);
    ASSERT_TRUE(t.SetText(*t.GetItem(resource), aid(Wk::RESOURCE_DATA_TYPE), 0, u"image/png"));
  }));
  // No statement may rewrite the note's title, although a resource was added to it.
  for (const std::string& sql : trace.statements()) {
    EXPECT_FALSE(sql.starts_with("UPDATE note_attr SET title")) << sql;
  }
  // The note grows by exactly the 3000 resource bytes, and the resource row records its note and
  // mime type.
  EXPECT_EQ(Row(note, "size"), std::to_string(std::stoul(before) + bytes.size()));
  EXPECT_EQ(One("SELECT note, mime, size FROM resource_attr WHERE uid=" + std::to_string(resource)),
            std::to_string(note) + "|image/png|3000");
}

// The sync and size columns, whether written by a commit or by a rebuild,
// agree with the one-note rules for every kind of note: local notebook,
// local flags, trashed, without content, with inline, external and unsized
// resources, a note reached only through its resource, uids far apart.
TEST_F(SummaryTables, SyncAndSizeFollowTheOneNoteRules) {
  // Holds the uids of the six notes and of one resource whose bytes are replaced later.
  struct Notes {
    uint32_t synced, local, flagged, empty, trashed, far;
    uint32_t small_resource;
  } n{};
  // Saved without change numbers: nothing needs uploading yet.
  ASSERT_TRUE(Commit(
      [&](CTran& t) {
        CItem* synced_book = CreateSynchronizedNotebook(t, Guid{}, u"Synced");
        CItem* local_book = CreateLocalNotebook(t, Guid{}, u"Local");
        CItem* synced = Note(t, u"synced", u"<p>synced note</p>");
        n.synced = synced->uid();
        ASSERT_TRUE(SetNoteNotebook(t, *synced, synced_book->uid()));
        // Three resources hang off the synced note: 4000 bytes, 100 bytes, and below an unsized
        // one created directly and linked with AddNoteResource.
        ASSERT_NE(AddResourceToNote(t, n.synced, u"big", std::vector<uint8_t>(4000, 1)), 0u);
        n.small_resource = AddResourceToNote(t, n.synced, u"small", std::vector<uint8_t>(100, 2));
        CItem* unsized = CreateResource(t, Guid{}, u"unsized");
        // The unsized resource only gets RESOURCE_DATA, never a RESOURCE_DATA_SIZE attribute.
        ASSERT_TRUE(t.SetBlob(*unsized, aid(Wk::RESOURCE_DATA), 0, std::vector<uint8_t>(30, 3)));
        ASSERT_TRUE(AddNoteResource(t, *synced, unsized->uid()));
        CItem* local = Note(t, u"local");
        n.local = local->uid();
        ASSERT_TRUE(SetNoteNotebook(t, *local, local_book->uid()));
        CItem* flagged = Note(t, u"flagged");
        n.flagged = flagged->uid();
        // The local flag is added as a local attribute and then set to 1 on the attribute itself,
        // not through the transaction.
        ASSERT_TRUE(t.AddAttr(*flagged, CAttr::Create(aid(Wk::LOCAL_FLAGS), kUIntAfl | kAflLocal)));
        flagged->Find(aid(Wk::LOCAL_FLAGS), kUIntAfl | kAflLocal)->SetUInt(1);
        // Created with no content, so its size must come out as 0.
        n.empty = CreateNote(t, Guid{}, u"empty", 0)->uid();
        CItem* trashed = Note(t, u"trashed", u"<p>in the trash</p>");
        n.trashed = trashed->uid();
        ASSERT_TRUE(SetNoteNotebook(t, *trashed, synced_book->uid()));
        // A trashed note keeps its row, with is_deleted set to 1, as the rename test shows.
        ASSERT_TRUE(DeleteNote(t, n.trashed));
        // Forty tags are created in between, so the last note's uid lies far from the others.
        for (int i = 0; i < 40; ++i) CreateTag(t, Guid{}, u"gap" + Utf8ToUtf16(std::to_string(i)));
        n.far = Note(t, u"far", u"<p>far away</p>")->uid();
      },
      kCommitNoCsn));
  // Every note row must agree with NoteSyncRequired and GetNoteSize computed for that uid alone,
  // and every resource row with GetResourceDataSize. IFNULL reads a NULL as 0. stoul parses only
  // the uid in front of the first '|'. Six notes and three resources are expected.
  const auto expect_one_note_rules = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<std::string> notes =
        Rows("SELECT uid, IFNULL(sync, 0), IFNULL(size, 0) FROM note_attr ORDER BY uid");
    ASSERT_EQ(notes.size(), 6u);
    for (const std::string& row : notes) {
      const uint32_t uid = std::stoul(row);
      EXPECT_EQ(row, std::to_string(uid) + "|" + (NoteSyncRequired(db(), uid) ? "1" : "0") + "|" +
                         std::to_string(GetNoteSize(db(), uid)));
    }
    const std::vector<std::string> resources =
        Rows("SELECT uid, IFNULL(size, 0) FROM resource_attr ORDER BY uid");
    ASSERT_EQ(resources.size(), 3u);
    for (const std::string& row : resources) {
      const uint32_t uid = std::stoul(row);
      EXPECT_EQ(row, std::to_string(uid) + "|" + std::to_string(GetResourceDataSize(db(), uid)));
    }
  };
  expect_one_note_rules("created");
  // Without change numbers the synced note needs no sync. Its size adds the 4000, 100 and 30
  // resource bytes to 18, so the unsized resource's bytes are counted too.
  EXPECT_EQ(Row(n.synced, "sync, size"), "0|" + std::to_string(18 + 4000 + 100 + 30));
  EXPECT_EQ(Row(n.empty, "size"), "0");

  // Only the small resource of the synced note changes; the others are edited.
  ASSERT_TRUE(Commit([&](CTran& t) {
    // The size is set to the same 100 and the bytes are replaced by the same count, so only
    // content changes.
    ASSERT_TRUE(t.SetUInt(*t.GetItem(n.small_resource), aid(Wk::RESOURCE_DATA_SIZE), 100));
    ASSERT_TRUE(t.SetBlob(*t.GetItem(n.small_resource), aid(Wk::RESOURCE_DATA), 0,
                          std::vector<uint8_t>(100, 9)));
    // The other notes change through their author.
    for (uint32_t uid : {n.local, n.flagged, n.empty, n.trashed, n.far}) {
      ASSERT_TRUE(t.SetText(*t.GetItem(uid), aid(Wk::AUTHOR), 0, u"Ann"));
    }
  }));
  expect_one_note_rules("modified");
  // After an ordinary commit, the synced note (changed only through its resource), the empty,
  // trashed and far notes need sync. The note in the local notebook and the note with local flags
  // do not.
  EXPECT_EQ(Rows("SELECT uid FROM note_attr WHERE sync = 1 ORDER BY uid"),
            (std::vector<std::string>{std::to_string(n.synced), std::to_string(n.empty),
                                      std::to_string(n.trashed), std::to_string(n.far)}));

  std::string error;
  // Emptying both tables makes the reopen rebuild them from the stored items, and the rebuild must
  // give the same rows.
  ASSERT_TRUE(db().ExecSQL("DELETE FROM note_attr; DELETE FROM resource_attr", error)) << error;
  Reopen();
  expect_one_note_rules("rebuilt");
}

// A tag rename reaches the active notes that carry it; a trashed note keeps
// the old text until it changes. A notebook rename reaches its active notes.
TEST_F(SummaryTables, RenamesReachOnlyLiveNotes) {
  const uint32_t tag = MakeTag(u"old");
  uint32_t live = 0, trashed = 0, notebook = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    notebook = CreateSynchronizedNotebook(t, Guid{}, u"Box")->uid();
    for (uint32_t* uid : {&live, &trashed}) {
      CItem* n = Note(t, u"n");
      *uid = n->uid();
      ASSERT_TRUE(SetNoteTags(t, *n, std::span(&tag, 1)));
      ASSERT_TRUE(SetNoteNotebook(t, *n, notebook));
    }
  }));
  // The notes are trashed before the renames, so each rename commit sees one live note and one
  // trashed note.
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(DeleteNote(t, trashed)); }));
  EXPECT_EQ(Row(trashed, "tags, notebook, is_deleted"), "old|Box|1");
  Rename(tag, u"new");
  Rename(notebook, u"Crate");
  EXPECT_EQ(Row(live, "tags, notebook"), "new|Crate");
  EXPECT_EQ(Row(trashed, "tags, notebook"), "old|Box");
  // Empty names (let through unchecked) are bound as NULL, like every text.
  ASSERT_TRUE(Commit(
      [&](CTran& t) {
        // kCommitNoLimitCheck lets the empty names through.
        ASSERT_TRUE(t.SetText(*t.GetItem(tag), 0, 0, u""));
        ASSERT_TRUE(t.SetText(*t.GetItem(notebook), 0, 0, u""));
      },
      kCommitNoLimitCheck));
  // typeof tells a NULL apart from an empty string.
  EXPECT_EQ(Row(live, "typeof(tags), typeof(notebook)"), "null|null");
}

TEST_F(SummaryTables, DeletedNotesAndResourcesLoseTheirRows) {
  uint32_t note = 0, resource = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    note = Note(t, u"n")->uid();
    resource = AddResourceToNote(t, note, u"r", std::vector<uint8_t>(10, 1));
  }));
  // Killing the note also removes the row of its resource, as the resource_attr count shows.
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(t.KillItem(note)); }));
  EXPECT_EQ(Row(note, "uid"), "<none>");
  EXPECT_EQ(One("SELECT COUNT(*) FROM resource_attr WHERE uid=" + std::to_string(resource)), "0");
}

// A row too many, a missing row or a changed column is repaired at the next
// open from the stored data.
TEST_F(SummaryTables, OpenRebuildsATableOutOfStep) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { note = Note(t, u"kept")->uid(); }));
  // Snapshot of the whole row, which every rebuild must reproduce.
  const std::string row = Row(note, "*");
  // The damages are a stray extra row, an emptied table, and a table replaced by one with just two
  // columns.
  const char* damage[] = {
      "INSERT INTO note_attr (uid, title) VALUES (999999, 'stray')",
      "DELETE FROM note_attr",
      "DROP TABLE note_attr; CREATE TABLE note_attr (uid INTEGER PRIMARY KEY, title TEXT)",
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    std::string error;
    ASSERT_TRUE(db().ExecSQL(sql, error)) << error;
    // The reopen must leave exactly the one stored note, with every column equal to the snapshot.
    Reopen();
    EXPECT_EQ(One("SELECT COUNT(*) FROM note_attr"), "1");
    EXPECT_EQ(Row(note, "*"), row);
  }
}

// A rebuild stopped by a database exception (here a COMMIT refused for a
// deferred foreign key on the dropped rows) is rolled back and the open goes
// on; a later open rebuilds the table.
TEST_F(SummaryTables, FailedRebuildLeavesTheTable) {
  ASSERT_TRUE(Commit([&](CTran& t) { Note(t, u"kept"); }));
  std::string error;
  // The stray row is referenced through a deferred foreign key. Once enforcement is on, a rebuild
  // that drops it can only fail at COMMIT.
  ASSERT_TRUE(db().ExecSQL(
      "INSERT INTO note_attr (uid, title) VALUES (999999, 'stray'); "
      "CREATE TABLE child (n INTEGER REFERENCES note_attr(uid) DEFERRABLE INITIALLY DEFERRED); "
      "INSERT INTO child VALUES (999999); PRAGMA foreign_keys = ON",
      error))
      << error;
  // Opens the table directly on the connection; the failed rebuild must not throw out of Open.
  EXPECT_NO_THROW(CNoteAttr().Open(db(), *db().Connection()));
  // The rollback left the stray row in place, so two rows remain.
  EXPECT_EQ(One("SELECT COUNT(*) FROM note_attr"), "2");
  // With enforcement off, the next open's rebuild can commit and drop the stray row.
  ASSERT_TRUE(db().ExecSQL("PRAGMA foreign_keys = OFF", error)) << error;
  Reopen();
  EXPECT_EQ(One("SELECT COUNT(*) FROM note_attr"), "1");
}

// A summary-table write that fails, whether its statement runs or cannot
// even be prepared, never fails the commit; the next open repairs the table.
TEST_F(SummaryTables, FailedRowWriteKeepsTheCommit) {
  // The trigger makes each insert's statement fail, while the dropped tables make statements that
  // cannot be prepared. Each damage is applied on top of what the previous iteration left.
  const char* damage[] = {
      "CREATE TRIGGER refuse BEFORE INSERT ON note_attr BEGIN SELECT RAISE(ABORT, 'refused'); END",
      "DROP TABLE note_attr",
      "DROP TABLE resource_attr",
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    std::string error;
    ASSERT_TRUE(db().ExecSQL(sql, error)) << error;
    uint32_t note = 0, resource = 0;
    // Creating, editing and killing a note must each commit despite the damaged table.
    ASSERT_TRUE(Commit([&](CTran& t) {
      note = Note(t, u"stored")->uid();
      resource = AddResourceToNote(t, note, u"r", std::vector<uint8_t>(10, 1));
    })) << Utf16ToUtf8(error_text_);
    ASSERT_TRUE(Commit([&](CTran& t) {
      ASSERT_TRUE(t.SetText(*t.GetItem(note), 0, 0, u"edited"));
      ASSERT_TRUE(t.SetText(*t.GetItem(resource), aid(Wk::RESOURCE_DATA_TYPE), 0, u"a/b"));
    })) << Utf16ToUtf8(error_text_);
    ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(t.KillItem(note)); }))
        << Utf16ToUtf8(error_text_);
    // The items table, not the summary table, proves the kill was saved.
    EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid=" + std::to_string(note)), "0");
    uint32_t kept = 0;
    ASSERT_TRUE(Commit([&](CTran& t) { kept = Note(t, u"kept")->uid(); }));
    EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid=" + std::to_string(kept)), "1");
    // The reopen recreates a dropped table and rebuilds it: the kept note has its row, the killed
    // one has none.
    Reopen();
    EXPECT_EQ(Row(kept, "title"), "kept");
    EXPECT_EQ(One("SELECT COUNT(*) FROM note_attr WHERE uid=" + std::to_string(note)), "0");
    // Dropping the trigger keeps it from blocking the next iteration's reopen and commits.
    ASSERT_TRUE(db().ExecSQL("DROP TRIGGER IF EXISTS refuse", error)) << error;
  }
}

// A tolerated write whose failure made SQLite end the whole transaction (as
// it does on a full disk or an I/O error; RAISE(ROLLBACK) does the same)
// refuses the commit: the items would otherwise be saved one by one, outside
// any transaction. Covers the summary tables and the move of resource bytes.
TEST_F(SummaryTables, TransactionEndedByTheDatabaseRefusesTheCommit) {
  // RAISE(ROLLBACK) ends the whole transaction. The resources table covers the move of resource
  // bytes besides the two summary tables.
  const char* tables[] = {"note_attr", "resource_attr", "resources"};
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    std::string error;
    ASSERT_TRUE(db().ExecSQL(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
                                 " BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END",
                             error))
        << error;
    // Snapshot of the whole store, to prove the refused commit saved nothing.
    const std::vector<std::string> before = DumpStore(store_.path());
    EXPECT_FALSE(Commit([&](CTran& t) {
      const uint32_t note = Note(t, u"lost")->uid();
      AddResourceToNote(t, note, u"r", std::vector<uint8_t>(2000, 1));
    }));
    // The commit is reported as cancelled, and its error text carries the trigger's message.
    EXPECT_EQ(LastError(), ErrorCode::TRAN_COMMIT_CANCELLED) << LastErrorName();
    EXPECT_NE(Utf16ToUtf8(error_text_).find("rolled back"), std::string::npos)
        << Utf16ToUtf8(error_text_);
    EXPECT_EQ(DumpStore(store_.path()), before);
    ASSERT_TRUE(db().ExecSQL("DROP TRIGGER refuse", error)) << error;
    // Once the trigger is gone, an ordinary commit succeeds again.
    EXPECT_TRUE(Commit([&](CTran& t) { Note(t, u"after"); })) << Utf16ToUtf8(error_text_);
  }
}

TEST_F(SummaryTables, SortingByEveryOrder) {
  // a: old, never updated; b: updated late; c: in a notebook with tags.
  const uint32_t tag = MakeTag(u"zz");
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* na = Note(t, u"alpha", u"<p>1</p>");
    // Content lengths of 1, 8 and 3 characters make the size order a, c, b.
    CItem* nb = Note(t, u"Bravo", u"<p>22222222</p>");
    CItem* nc = Note(t, u"charlie", u"<p>333</p>");
    a = na->uid(), b = nb->uid(), c = nc->uid();
    // Created dates are 100, 200 and 300. Only b (500) and c (400) get an update date, so NULL
    // sorts a first and the Updated order is a, c, b.
    ASSERT_TRUE(t.SetDate(*na, aid(Wk::DATE_CREATED), 100));
    ASSERT_TRUE(t.SetDate(*nb, aid(Wk::DATE_CREATED), 200));
    ASSERT_TRUE(t.SetDate(*nc, aid(Wk::DATE_CREATED), 300));
    ASSERT_TRUE(t.SetDate(*nb, aid(Wk::DATE_UPDATED), 500));
    ASSERT_TRUE(t.SetDate(*nc, aid(Wk::DATE_UPDATED), 400));
    // c has no author, so it comes first; "amy" sorts before "Zed" only because case is ignored.
    // The same holds for the titles alpha, Bravo, charlie.
    ASSERT_TRUE(t.SetText(*na, aid(Wk::AUTHOR), 0, u"Zed"));
    ASSERT_TRUE(t.SetText(*nb, aid(Wk::AUTHOR), 0, u"amy"));
    // b has no source URL, so the SourceUrl order is b, a, c.
    ASSERT_TRUE(t.SetText(*nc, aid(Wk::SOURCEURL), 0, u"http://c"));
    ASSERT_TRUE(t.SetText(*na, aid(Wk::SOURCEURL), 0, u"http://a"));
    // Only c has a notebook and only b has a tag, so the other two tie as NULL in those orders.
    ASSERT_TRUE(SetNoteNotebook(t, *nc, CreateSynchronizedNotebook(t, Guid{}, u"nb")->uid()));
    ASSERT_TRUE(SetNoteTags(t, *nb, std::span(&tag, 1)));
  }));
  // Unsent changes everywhere: mark b as sent so sync tells them apart.
  std::string error;
  // The commit left every note needing sync; clearing b's flag makes b sort first by Sync, with a
  // and c tied.
  ASSERT_TRUE(db().ExecSQL("UPDATE note_attr SET sync=0 WHERE uid=" + std::to_string(b), error));
  struct Case {
    NoteOrder order;
    std::vector<uint32_t> ascending;
  } cases[] = {
      {NoteOrder::Title, {a, b, c}},     {NoteOrder::Author, {c, b, a}},
      {NoteOrder::Created, {a, b, c}},   {NoteOrder::Updated, {a, c, b}},
      {NoteOrder::SourceUrl, {b, a, c}}, {NoteOrder::Notebook, {a, b, c}},
      {NoteOrder::Tags, {a, c, b}},      {NoteOrder::Size, {a, c, b}},
      {NoteOrder::Sync, {b, a, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.order));
    // The input order c, a, b matches none of the expected orders.
    std::vector<uint32_t> uids = {c, a, b};
    // The last argument false sorts ascending and true sorts descending.
    ASSERT_TRUE(SortNotes(db(), uids, static_cast<uint32_t>(k.order), false));
    // For orders with ties, only the last uid, the one sorted apart from the tie, is fixed.
    if (k.order == NoteOrder::Notebook || k.order == NoteOrder::Tags ||
        k.order == NoteOrder::Sync) {
      // Ties (two NULLs, two unsent notes) come back in SQLite's order.
      EXPECT_EQ(uids.back(), k.ascending.back());
    } else {
      EXPECT_EQ(uids, k.ascending);
      ASSERT_TRUE(SortNotes(db(), uids, static_cast<uint32_t>(k.order), true));
      EXPECT_EQ(uids, std::vector<uint32_t>(k.ascending.rbegin(), k.ascending.rend()));
    }
  }
  // Unknown orders touch nothing; short lists stay; uids without a row drop.
  std::vector<uint32_t> uids = {c, a};
  // An unknown order fails with INVALID_PARAM and leaves the list as it was.
  EXPECT_FALSE(SortNotes(db(), uids, 9, false));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
  EXPECT_EQ(uids, (std::vector<uint32_t>{c, a}));
  std::vector<uint32_t> one = {999999};
  // A one-element list comes back unchanged, even though 999999 has no row.
  EXPECT_TRUE(SortNotes(db(), one, 0, false));
  EXPECT_EQ(one, std::vector<uint32_t>{999999});
  // With more than one uid, a uid without a row is dropped from the result.
  uids = {c, 999999, a};
  ASSERT_TRUE(SortNotes(db(), uids, 0, false));
  EXPECT_EQ(uids, (std::vector<uint32_t>{a, c}));
}

}  // namespace
}  // namespace scrivora::test
