/*
 * Tests CNoteLoader, which fills a NoteSummary for one note uid from committed rows. TaggedNote
 * builds a note in notebook "Work" with two tags, an author and a 40-byte resource, and the tests
 * load it under different flags. They check that one attrs query gathers every field, that flags
 * gate content and tag text, and that a trashed note keeps its notebook and tags. They also check
 * that pending changes are not seen, that an unknown uid gives an empty summary, and that a closed
 * store throws.
 */
#include "store/note_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/db_exception.h"
#include "store/stage_fixture.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

class NoteLoaderTest : public StageTest {
 protected:
  // Uses a fresh loader and summary on each call, so no field carries over between loads.
  NoteSummary Load(uint32_t uid, uint32_t flags) {
    NoteSummary summary;
    CNoteLoader(db()).Load(uid, flags, summary);
    return summary;
  }

  // A note in notebook "Work" with two tags, an author and a resource.
  uint32_t TaggedNote() {
    uint32_t note = 0;
    EXPECT_TRUE(Commit([&](CTran& t) {
      CItem* n = Note(t, u"Title", u"<p>body</p>");
      note = n->uid();
      notebook_ = CreateSynchronizedNotebook(t, Guid{}, u"Work")->uid();
      const uint32_t tags[] = {CreateTag(t, Guid{}, u"beta")->uid(),
                               CreateTag(t, Guid{}, u"Alpha")->uid()};
      ASSERT_TRUE(SetNoteNotebook(t, *n, notebook_));
      ASSERT_TRUE(SetNoteTags(t, *n, tags));
      ASSERT_TRUE(t.SetText(*n, aid(Wk::AUTHOR), 0, u"Ann"));
      ASSERT_NE(AddResourceToNote(t, note, u"r", std::vector<uint8_t>(40, 1)), 0u);
    })) << Utf16ToUtf8(error_text_);
    return note;
  }

  // Set by TaggedNote so tests can compare the loaded notebook.
  uint32_t notebook_ = 0;
};

TEST_F(NoteLoaderTest, EveryFieldInOnePassOverTheRows) {
  uint32_t note = TaggedNote();
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* n = t.GetItem(note);
    ASSERT_TRUE(t.SetText(*n, aid(Wk::SOURCE), 0, u"mail"));
    ASSERT_TRUE(t.SetText(*n, aid(Wk::SOURCEURL), 0, u"http://example.org/\u00e9"));
    ASSERT_TRUE(t.SetText(*n, aid(Wk::SOURCEAPP), 0, u"app"));
    ASSERT_TRUE(t.SetDate(*n, aid(Wk::DATE_CREATED), 738000.25));
    ASSERT_TRUE(t.SetDate(*n, aid(Wk::DATE_UPDATED), 738001.5));
    ASSERT_TRUE(t.SetDate(*n, aid(Wk::SUBJECT_DATE), 737000));
    ASSERT_TRUE(SetCoordinate(t, *n, aid(Wk::LATITUDE), 47.25));
    ASSERT_TRUE(SetCoordinate(t, *n, aid(Wk::LONGITUDE), -8.5));
    ASSERT_TRUE(t.SetText(*n, aid(Wk::ALTITUDE), 0, u"high"));
  }));
  // Records the SQL run on this connection during the load, which the count below inspects.
  StatementTrace trace(*db().Connection());
  const NoteSummary s = Load(note, kLoadNoteContent | kLoadNoteTagText);

  EXPECT_EQ(std::ranges::count_if(trace.statements(),
                                  [](const std::string& sql) {
                                    return sql.starts_with("SELECT data, aid, afl, csn FROM attrs");
                                  }),
            1);
  EXPECT_EQ(s.uid, note);
  EXPECT_EQ(s.notebook, notebook_);
  EXPECT_EQ(s.title, u"Title");
  EXPECT_EQ(s.author, u"Ann");
  EXPECT_EQ(s.content, u"<p>body</p>");
  // The tags come back as "Alpha, beta", not in creation order, and joined with ", ".
  EXPECT_EQ(s.tags, u"Alpha, beta");
  EXPECT_EQ(s.created, 738000.25);
  EXPECT_EQ(s.updated, 738001.5);
  EXPECT_EQ(s.deleted, 0);
  EXPECT_EQ(s.subject_date, 737000);
  EXPECT_EQ(s.source, u"mail");
  EXPECT_EQ(s.source_url, u"http://example.org/\u00e9");
  EXPECT_EQ(s.source_app, u"app");
  EXPECT_EQ(s.latitude, 47.25);
  EXPECT_EQ(s.longitude, -8.5);
  EXPECT_EQ(s.altitude, 0);  // not a number
  EXPECT_FALSE(s.is_deleted);
  // A freshly committed note is still marked as needing sync.
  EXPECT_TRUE(s.sync_required);
  EXPECT_EQ(s.size, GetNoteSize(db(), note));
  // 11 is the length of "<p>body</p>", plus 40 bytes of resource data.
  EXPECT_EQ(s.size, 11u + 40u);
}

TEST_F(NoteLoaderTest, FlagsGateContentAndTagText) {
  const uint32_t tagged = TaggedNote();
  uint32_t untagged = 0;
  // Created with Note's default content "<p>x</p>" and no tags.
  ASSERT_TRUE(Commit([&](CTran& t) { untagged = Note(t, u"plain")->uid(); }));
  const struct {
    uint32_t note, flags;
    std::u16string content, tags;
  } cases[] = {
      {tagged, 0, u"", u""},
      {tagged, kLoadNoteContent, u"<p>body</p>", u""},
      {tagged, kLoadNoteTagText, u"", u"Alpha, beta"},
      {untagged, kLoadNoteContent | kLoadNoteTagText, u"<p>x</p>", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "note " << c.note << " flags " << c.flags);
    const NoteSummary s = Load(c.note, c.flags);
    EXPECT_EQ(s.content, c.content);
    EXPECT_EQ(s.tags, c.tags);
    // The title is loaded whatever the flags.
    EXPECT_FALSE(s.title.empty());
  }
}

TEST_F(NoteLoaderTest, TrashedNoteKeepsItsFormerNotebookAndTags) {
  const uint32_t note = TaggedNote();
  // A single delete puts the note in the trash rather than removing it.
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(DeleteNote(t, note)); }));
  const NoteSummary s = Load(note, kLoadNoteTagText);
  EXPECT_TRUE(s.is_deleted);
  EXPECT_EQ(s.notebook, notebook_);
  EXPECT_EQ(s.tags, u"Alpha, beta");
  // Trashing sets a deletion date.
  EXPECT_NE(s.deleted, 0);
}

// Pending changes of a unit of work are not seen; a uid without rows gives
// only its uid; a closed store cannot be read.
TEST_F(NoteLoaderTest, ReadsOnlyWhatIsStored) {
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) { note = Note(t, u"Stored")->uid(); }));
  // A unit of work that is left uncommitted, so its title change must not show in the load.
  CTran pending(db());
  ASSERT_TRUE(pending.SetText(*pending.GetItem(note), 0, 0, u"Pending"));
  EXPECT_EQ(Load(note, 0).title, u"Stored");

  const NoteSummary missing = Load(987654, kLoadNoteContent | kLoadNoteTagText);
  EXPECT_EQ(missing.uid, 987654u);
  EXPECT_TRUE(missing.title.empty());
  EXPECT_EQ(missing.notebook, 0u);
  EXPECT_EQ(missing.size, 0u);
  EXPECT_FALSE(missing.sync_required || missing.is_deleted);

  // The pending unit of work is dropped before the store is closed.
  pending.Abandon();
  ASSERT_TRUE(db().Close());
  NoteSummary closed;
  EXPECT_THROW(CNoteLoader(db()).Load(note, 0, closed), CDBException);
  // The uid is filled in before the read throws.
  EXPECT_EQ(closed.uid, note);
}

}  // namespace
}  // namespace scrivora::test
