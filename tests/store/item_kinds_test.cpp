/*
 * Tests the item-kind helpers for notes, notebooks, tags, resources, saved searches and ads, all
 * built on CTran units of work. The tests check which list an item joins, which attributes each
 * helper writes and what a commit adds. Most tests create items in a CTran, inspect the CItem in
 * memory with Find(aid, type), and then commit. The type argument combines a value kind with an
 * index shifted left by 16. Some tests read back through item_store or raw SQL to see what reached
 * the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "runtime/digest.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/open_store.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora::test {
namespace {

// Value-kind codes passed in the low bits of Find's type argument.
constexpr uint32_t kUInt = 1, kText = 2, kDate = 3;

class ItemKinds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.opened()) << LastErrorName(); }

  CSRBase& db() { return store_.db(); }
  uint32_t aid(Wk index) { return db().aid(index); }

  // Creates notes, tags, notebooks ... in a committed unit of work.
  template <class F>
  uint32_t Committed(F&& create) {
    // Runs `create` in a fresh CTran, commits, and returns the new uid. When `create` returns null
    // the uid is 0, and the commit is still attempted.
    CTran tran(db());
    CItem* item = create(tran);
    EXPECT_TRUE(item);
    const uint32_t uid = item ? item->uid() : 0;
    EXPECT_TRUE(tran.Commit());
    return uid;
  }

  OpenStore store_;
};

TEST_F(ItemKinds, CreateNoteByTrashFlag) {
  struct Case {
    uint32_t trash;
    bool created;
    Wk list;
  } cases[] = {{0, true, Wk::ACTIVE_NOTES}, {1, true, Wk::DELETED_NOTES}, {2, false, {}}};
  // A trash flag of 0 puts the note in the active list and 1 in the deleted list. A flag of 2 is
  // refused with INVALID_PARAM and leaves no live items in the transaction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trash);
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"title", c.trash);
    ASSERT_EQ(note != nullptr, c.created);
    if (!note) {
      EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
      EXPECT_TRUE(tran.live_items().empty());
      continue;
    }
    EXPECT_EQ(note->type(), kTypeNote);
    EXPECT_TRUE(IsMember(tran, *note, c.list));
    EXPECT_TRUE(note->Find(aid(Wk::DATE_CREATED), kDate));
    EXPECT_FALSE(note->Find(aid(Wk::DATE_DELETED), kDate));
    std::u16string name;
    EXPECT_TRUE(GetName(*note, name));
    EXPECT_EQ(name, u"title");
    ASSERT_TRUE(tran.Commit());
  }
}

TEST_F(ItemKinds, TrashAndRestoreMoveTagsAndNotebook) {
  CTran tran(db());
  CItem* note = CreateNote(tran, Guid{}, u"n", 0);
  CItem* notebook = CreateNotebook(tran, Guid{}, u"nb");
  CItem* tag1 = CreateTag(tran, Guid{}, u"a");
  CItem* tag2 = CreateTag(tran, Guid{}, u"b");
  CItem* query = CreateQuery(tran, u"q");
  ASSERT_TRUE(note && notebook && tag1 && tag2 && query);
  const uint32_t tags[] = {tag1->uid(), tag2->uid()};
  const uint32_t note_uid = note->uid();
  ASSERT_TRUE(SetNoteNotebook(tran, *note, notebook->uid()));
  ASSERT_TRUE(AddNoteTags(tran, *note, tags));
  const uint32_t query_uid = query->uid();
  // Links the note to the query on the note-query side, so the test can check that trashing drops
  // this link.
  ASSERT_TRUE(tran.Link(*note, aid(Wk::CATEGORY), kNoteQuerySide, std::span(&query_uid, 1)));

  // Trashing moves the tag links to CATEGORYOLD and removes the NOTEBOOK link, though
  // GetNoteNotebook still reports the notebook. It also hides the note from the query, sets
  // CONTENT_LOCK to 1, and gives DATE_DELETED and DATE_UPDATED the same value.
  ASSERT_TRUE(DeleteNote(tran, note_uid));
  EXPECT_TRUE(IsMember(tran, *note, Wk::DELETED_NOTES));
  EXPECT_FALSE(IsMember(tran, *note, Wk::ACTIVE_NOTES));
  EXPECT_TRUE(GetNoteTags(tran, *note).empty());
  EXPECT_EQ(LinkTargets(*note, aid(Wk::CATEGORYOLD), kNoteTagSide).size(), 2u);
  EXPECT_TRUE(LinkTargets(*note, aid(Wk::NOTEBOOK), kNoteNotebookSide).empty());
  EXPECT_EQ(GetNoteNotebook(tran, *note), notebook->uid());
  EXPECT_TRUE(GetQueryNotes(tran, *query).empty());
  EXPECT_EQ(GetFlags(*note, aid(Wk::CONTENT_LOCK)), 1u);
  const CAttr* deleted = note->Find(aid(Wk::DATE_DELETED), kDate);
  const CAttr* updated = note->Find(aid(Wk::DATE_UPDATED), kDate);
  ASSERT_TRUE(deleted && updated);
  EXPECT_EQ(deleted->GetDate(), updated->GetDate());
  EXPECT_EQ(GetTagNotes(tran, *tag1), std::vector<uint32_t>{});

  // Restoring reverses this. The tags return in their original order, the notebook link comes back
  // with NOTEBOOKOLD left empty, the lock is removed, and DATE_RESTORED replaces DATE_DELETED.
  ASSERT_TRUE(RestoreNote(tran, note_uid));
  EXPECT_TRUE(IsMember(tran, *note, Wk::ACTIVE_NOTES));
  EXPECT_EQ(GetNoteTags(tran, *note), std::vector<uint32_t>(std::begin(tags), std::end(tags)));
  EXPECT_EQ(GetTagNotes(tran, *tag2), std::vector<uint32_t>{note_uid});
  EXPECT_EQ(LinkTargets(*note, aid(Wk::NOTEBOOK), kNoteNotebookSide),
            std::vector<uint32_t>{notebook->uid()});
  EXPECT_TRUE(LinkTargets(*note, aid(Wk::NOTEBOOKOLD), kNoteNotebookSide).empty());
  EXPECT_FALSE(note->Find(aid(Wk::CONTENT_LOCK), kUInt));
  EXPECT_FALSE(note->Find(aid(Wk::DATE_DELETED), kDate));
  EXPECT_TRUE(note->Find(aid(Wk::DATE_RESTORED), kDate));
  // Restoring an active note changes nothing and succeeds.
  EXPECT_TRUE(RestoreNote(tran, note_uid));
  ASSERT_TRUE(tran.Commit());
}

// The trash stamps DATE_DELETED and DATE_UPDATED alike; the commit that
// stamps a note which lost its tags keeps them alike, however late it runs.
TEST_F(ItemKinds, TrashedTaggedNoteKeepsEqualDatesThroughTheCommit) {
  // ScopedClock makes the clock return now_ms. Adding 5000 between the delete and the commit
  // checks that a DATE_UPDATED stamped at commit time still equals DATE_DELETED.
  int64_t now_ms = 1700000000000;
  platform::ScopedClock clock([&] { return now_ms; });
  const uint32_t tag = Committed([](CTran& t) { return CreateTag(t, Guid{}, u"t"); });
  const uint32_t note_uid = Committed([&](CTran& t) {
    CItem* note = CreateNote(t, Guid{}, u"n", 0);
    return note && AddNoteTags(t, *note, std::span(&tag, 1)) ? note : nullptr;
  });
  {
    CTran tran(db());
    ASSERT_TRUE(DeleteNote(tran, note_uid));
    now_ms += 5000;  // the commit runs seconds later
    ASSERT_TRUE(tran.Commit());
  }
  // Reads the committed note back in a new unit of work.
  CTran reader(db());
  const CItem* note = reader.GetItem(note_uid);
  ASSERT_TRUE(note);
  const CAttr* deleted = note->Find(aid(Wk::DATE_DELETED), kDate);
  const CAttr* updated = note->Find(aid(Wk::DATE_UPDATED), kDate);
  ASSERT_TRUE(deleted && updated);
  EXPECT_EQ(deleted->GetDate(), updated->GetDate());
}

TEST_F(ItemKinds, DeletingATrashedNoteKillsIt) {
  const Guid guid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const uint32_t uid = Committed([&](CTran& t) { return CreateNote(t, guid, u"n", 0); });
  // The first pass trashes the note and the second removes it for good. Afterwards the header is
  // gone and the guid is recorded as expunged with the note type.
  for (int pass = 0; pass < 2; ++pass) {
    CTran tran(db());
    ASSERT_TRUE(DeleteNote(tran, uid));
    ASSERT_TRUE(tran.Commit());
  }
  ConnectionRef c = db().Connection();
  item_store::ItemHeader header;
  EXPECT_FALSE(item_store::ReadHeader(*c, uid, header));
  uint32_t type = 0, csn = 0;
  EXPECT_TRUE(item_store::LookupExpunged(*c, guid, type, csn));
  EXPECT_EQ(type, kTypeNote);
  // A note in neither list cannot be restored.
  CTran tran(db());
  // A generic item joins no list, so RestoreNote has nothing to move it from.
  CItem* loose = CreateGenericItem(tran, u"x", kTypeNote);
  EXPECT_FALSE(RestoreNote(tran, loose->uid()));
}

TEST_F(ItemKinds, ContentIndexLengthAndDigest) {
  // Ink media padded to 200 characters selects content index 4, and at 300 characters index 1, as
  // do plain text and other media. `5 - index` checks that the other index (1 for 4, 4 for 1) is
  // absent.
  const std::u16string ink =
      u"<sr-note><sr-media type=\"application/vnd.scrivora.ink\" hash=\"00\"/></sr-note>";
  struct Case {
    const char* name;
    std::u16string text;
    uint32_t index;
  } cases[] = {
      {"plain", u"<sr-note>hello</sr-note>", 1},
      {"ink, 200 chars", ink + std::u16string(200 - ink.size(), u' '), 4},
      {"ink, 300 chars", ink + std::u16string(300 - ink.size(), u' '), 1},
      {"other media", u"<sr-note><sr-media type=\"image/png\"/></sr-note>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"", 0);
    ASSERT_TRUE(SetNoteContent(tran, *note, c.text));
    EXPECT_TRUE(note->Find(aid(Wk::CONTENT), kText | c.index << 16));
    EXPECT_FALSE(note->Find(aid(Wk::CONTENT), kText | (5 - c.index) << 16));
    // CONTENT_LENGTH holds the UTF-16 length and CONTENT_MD5 digests the UTF-8 form. After the
    // commit, GetNoteSize counts UTF-8 bytes.
    EXPECT_EQ(GetFlags(*note, aid(Wk::CONTENT_LENGTH)), c.text.size());
    const std::string utf8 = Utf16ToUtf8(c.text);
    const CAttr* md5 = note->Find(aid(Wk::CONTENT_MD5), 4);
    ASSERT_TRUE(md5);
    EXPECT_TRUE(std::ranges::equal(md5->bytes(), Md5(utf8)));
    std::string read;
    EXPECT_TRUE(GetNoteContent(tran, *note, read));
    EXPECT_EQ(read, utf8);
    const uint32_t uid = note->uid();
    ASSERT_TRUE(tran.Commit());
    EXPECT_EQ(GetNoteContentType(db(), uid), static_cast<int32_t>(c.index));
    EXPECT_EQ(GetNoteSize(db(), uid), utf8.size());
  }
  // An item that is not a note yields -1.
  EXPECT_EQ(GetNoteContentType(db(), aid(Wk::BASE_ITEM)), -1);
}

// The data size: RESOURCE_DATA_SIZE, else inline bytes, else the external
// row the LONG value names (when the resources table exists).
TEST_F(ItemKinds, ResourceDataSizeAndNoteSize) {
  uint32_t note_uid = 0;
  std::vector<uint32_t> res;
  {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"n", 0);
    ASSERT_TRUE(SetNoteContent(tran, *note, u"abc"));
    note_uid = note->uid();
    for (int i = 0; i < 4; ++i) {
      CItem* r = CreateResource(tran, Guid{}, u"r");
      ASSERT_TRUE(AddNoteResource(tran, *note, r->uid()));
      res.push_back(r->uid());
    }
    // res[3] gets no data and sizes as 0. The LONG value 1 on res[2] names row 1 of the resources
    // table.
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    CItem* sized = tran.GetItem(res[0]);
    ASSERT_TRUE(tran.SetUInt(*sized, aid(Wk::RESOURCE_DATA_SIZE), 700));
    ASSERT_TRUE(tran.SetBlob(*tran.GetItem(res[1]), aid(Wk::RESOURCE_DATA), 0, bytes));
    ASSERT_TRUE(tran.SetLong(*tran.GetItem(res[2]), aid(Wk::RESOURCE_DATA), 1));
    ASSERT_TRUE(tran.Commit());
  }
  // Row 1 does not exist yet, so res[2] sizes as 0.
  EXPECT_EQ(GetResourceDataSize(db(), res[2]), 0u);  // no row 1 yet
  std::string error;
  ASSERT_TRUE(db().ExecSQL(
      "INSERT INTO resources (uid, md5, data) VALUES (1, zeroblob(16), zeroblob(2000))", error))
      << error;
  const uint32_t expected[] = {700, 5, 2000, 0};
  for (size_t i = 0; i < res.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetResourceDataSize(db(), res[i]), expected[i]);
  }
  // The note size sums the 3 UTF-8 bytes of its content with each resource's size: 3 + 700 + 5 +
  // 2000 + 0 = 2708.
  EXPECT_EQ(GetNoteSize(db(), note_uid), 3u + 700 + 5 + 2000);
}

// ContentLength counts UTF-8 sequences and stops at the first NUL, so "ab\0\0" counts 2. It
// accepts five- and six-byte forms. A text cut short or holding any malformed byte counts 0
// overall, so "ok\xC3" gives 0, not 2.
TEST(ContentLength, CountsSequences) {
  struct Case {
    std::string text;
    uint32_t length;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string("ab\0\0", 4), 2},
      {"h\xC3\xA9llo", 5},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
      {"\xF8\x88\x80\x80\x80", 1},      // five-byte form
      {"\xFC\x84\x80\x80\x80\x80", 1},  // six-byte form
      {"ok\xC3", 0},                    // cut short
      {"\x80", 0},                      // stray continuation byte
      {"a\xC3(", 0},                    // bad continuation
      {"\xFE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ContentLength(c.text), c.length);
  }
}

TEST_F(ItemKinds, FlagsAndNotebookTypes) {
  CTran tran(db());
  const uint32_t plain_uid = CreateNotebook(tran, Guid{}, u"p")->uid();
  ASSERT_TRUE(tran.Commit());
  // Writing zero bits where there is no FLAGS adds nothing and changes nothing.
  CTran tran2(db());
  CItem* plain = tran2.GetItem(plain_uid);
  // Clearing bits 0x6 on an item without FLAGS adds no attribute, and the state stays Loaded, so
  // there is nothing to save.
  ASSERT_TRUE(SetFlagBits(tran2, *plain, aid(Wk::FLAGS), 0x6, 0));
  EXPECT_FALSE(plain->Find(aid(Wk::FLAGS), kUInt));
  EXPECT_EQ(plain->state(), ItemState::Loaded);

  CItem* local = CreateLocalNotebook(tran2, Guid{}, u"l");
  CItem* published = CreatePublishedNotebook(tran2, Guid{}, u"pub", u"uri", nullptr, 1, true);
  ASSERT_TRUE(local && published);
  EXPECT_EQ(GetNotebookType(tran2, *local), kNotebookLocal);
  EXPECT_EQ(GetFlags(*published, aid(Wk::FLAGS)), 0x34u);
  uint32_t field = 0;
  bool ascending = false;
  // The sort field and direction read back from the published notebook's flags match the 1 and
  // true passed to its create call.
  NotebookSortingFromFlags(GetFlags(*published, aid(Wk::FLAGS)), field, ascending);
  EXPECT_EQ(field, 1u);
  EXPECT_TRUE(ascending);
  ASSERT_TRUE(published->Find(aid(Wk::DESCRIPTION), kText));
  EXPECT_EQ(published->Find(aid(Wk::DESCRIPTION), kText)->GetText(), u"");

  // The default moves; the old default keeps its other bits.
  ASSERT_TRUE(SetDefaultNotebook(tran2, published->uid()));
  EXPECT_EQ(GetDefaultNotebook(tran2), published->uid());
  ASSERT_TRUE(SetDefaultNotebook(tran2, local->uid()));
  EXPECT_EQ(GetDefaultNotebook(tran2), local->uid());
  EXPECT_EQ(GetFlags(*published, aid(Wk::FLAGS)), 0x34u);
  EXPECT_EQ(GetFlags(*local, aid(Wk::FLAGS)), 0x3u);
  // The limit check refuses the empty description.
  ASSERT_TRUE(tran2.Commit(kCommitNoLimitCheck));
}

TEST_F(ItemKinds, LocalNotebookTakesTheGuids) {
  const Guid note_guid{0xAAAA0001, 1, 2, {1, 1, 1, 1, 1, 1, 1, 1}};
  const Guid res_guid{0xAAAA0002, 1, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
  uint32_t note_uid = 0, res_uid = 0, local_uid = 0;
  {
    CTran tran(db());
    CItem* note = CreateNote(tran, note_guid, u"n", 0);
    CItem* res = CreateResource(tran, res_guid, u"r");
    CItem* local = CreateLocalNotebook(tran, Guid{}, u"l");
    ASSERT_TRUE(note && res && local && AddNoteResource(tran, *note, res->uid()));
    note_uid = note->uid();
    res_uid = res->uid();
    local_uid = local->uid();
    ASSERT_TRUE(tran.Commit());
  }
  {
    CTran tran(db());
    CItem* note = tran.GetItem(note_uid);
    // The FLAGS attribute id is passed as a uid that is not a notebook, so the call is refused.
    EXPECT_FALSE(SetNoteNotebook(tran, *note, aid(Wk::FLAGS)));  // not a notebook
    // Moving into a local notebook clears the guids of the note and its resource. Only the note's
    // guid is recorded as expunged, and neither item then counts for upload or needs sync.
    ASSERT_TRUE(SetNoteNotebook(tran, *note, local_uid));
    EXPECT_TRUE(note->guid().IsZero());
    EXPECT_TRUE(tran.GetItem(res_uid)->guid().IsZero());
    ASSERT_TRUE(tran.Commit());
  }
  ConnectionRef c = db().Connection();
  uint32_t type = 0, csn = 0;
  EXPECT_TRUE(item_store::LookupExpunged(*c, note_guid, type, csn));
  EXPECT_FALSE(item_store::LookupExpunged(*c, res_guid, type, csn));
  EXPECT_FALSE(NoteCountsForUpload(db(), note_uid));
  EXPECT_FALSE(ResourceCountsForUpload(db(), res_uid));
  EXPECT_FALSE(NoteSyncRequired(db(), note_uid));
}

TEST_F(ItemKinds, SyncRequiredFollowsUnsentChanges) {
  // A new note needs sync. Setting every attribute's csn to 0 makes it count as sent.
  const uint32_t uid = Committed([](CTran& t) { return CreateNote(t, Guid{}, u"n", 0); });
  EXPECT_TRUE(NoteCountsForUpload(db(), uid));
  EXPECT_TRUE(NoteSyncRequired(db(), uid));
  std::string error;
  ASSERT_TRUE(db().ExecSQL("UPDATE attrs SET csn = 0", error));
  EXPECT_FALSE(NoteSyncRequired(db(), uid));
  {
    CTran tran(db());
    CItem* note = tran.GetItem(uid);
    // A LOCAL_FLAGS write leaves the note clean, while the LATITUDE change below makes sync
    // required again.
    ASSERT_TRUE(tran.SetUInt(*note, aid(Wk::LOCAL_FLAGS), 0));  // not in the set: stays clean
    ASSERT_TRUE(tran.Commit());
  }
  EXPECT_FALSE(NoteSyncRequired(db(), uid));
  {
    CTran tran(db());
    CItem* note = tran.GetItem(uid);
    ASSERT_TRUE(SetCoordinate(tran, *note, aid(Wk::LATITUDE), 47.5));
    ASSERT_TRUE(tran.Commit());
  }
  EXPECT_TRUE(NoteSyncRequired(db(), uid));
  ASSERT_TRUE(db().ExecSQL("UPDATE attrs SET csn = 0", error));
  {
    CTran tran(db());
    CItem* note = tran.GetItem(uid);
    // With the 0x1001-type LOCAL_FLAGS attribute set to 1, the note stops counting for upload, so
    // even a LATITUDE change needs no sync.
    ASSERT_TRUE(tran.AddAttr(*note, CAttr::Create(aid(Wk::LOCAL_FLAGS), 0x1001)));
    note->Find(aid(Wk::LOCAL_FLAGS), 0x1001)->SetUInt(1);
    ASSERT_TRUE(SetCoordinate(tran, *note, aid(Wk::LATITUDE), 1.0));
    ASSERT_TRUE(tran.Commit());
  }
  EXPECT_FALSE(NoteCountsForUpload(db(), uid));
  EXPECT_FALSE(NoteSyncRequired(db(), uid));
}

TEST_F(ItemKinds, CoordinatesAsText) {
  CTran tran(db());
  CItem* note = CreateNote(tran, Guid{}, u"n", 0);
  ASSERT_TRUE(SetCoordinate(tran, *note, aid(Wk::LATITUDE), -33.8688197));
  // Coordinates are stored as text with fourteen decimals. Unparseable text or a missing attribute
  // reads as 0.0.
  EXPECT_EQ(note->Find(aid(Wk::LATITUDE), kText)->GetTextUtf8(), "-33.86881970000000");
  EXPECT_DOUBLE_EQ(GetCoordinate(*note, aid(Wk::LATITUDE)), -33.8688197);
  ASSERT_TRUE(tran.SetText(*note, aid(Wk::LONGITUDE), 0, std::string_view("east")));
  EXPECT_EQ(GetCoordinate(*note, aid(Wk::LONGITUDE)), 0.0);
  EXPECT_EQ(GetCoordinate(*note, aid(Wk::ALTITUDE)), 0.0);
}

TEST_F(ItemKinds, TagHierarchyAndCircularReference) {
  CTran tran(db());
  CItem* grand = CreateTag(tran, Guid{}, u"g");
  CItem* parent = CreateTag(tran, Guid{}, u"p");
  CItem* child = CreateTag(tran, Guid{}, u"c");
  ASSERT_TRUE(AddSubTag(tran, *grand, parent->uid()));
  ASSERT_TRUE(SetParentTag(tran, *child, parent->uid()));
  EXPECT_EQ(GetParentTag(tran, *child), parent->uid());
  // GetParentTags walks upward, nearest parent first.
  EXPECT_EQ(GetParentTags(tran, child->uid()),
            (std::vector<uint32_t>{parent->uid(), grand->uid()}));
  EXPECT_EQ(GetSubTags(tran, *parent), std::vector<uint32_t>{child->uid()});
  struct Case {
    const char* name;
    uint32_t tag, other;
    bool circular;
  } cases[] = {
      {"itself", child->uid(), child->uid(), true},
      {"grandparent", child->uid(), grand->uid(), true},
      {"child", grand->uid(), child->uid(), false},
      {"none", 0, child->uid(), false},
  };
  // A link is circular when the other tag is the tag itself or one of its ancestors. A descendant
  // is not, and tag 0 never is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckForCircularReference(tran, c.tag, c.other), c.circular);
  }
  // A child has one parent: moving it leaves the old parent.
  ASSERT_TRUE(SetSubTags(tran, *grand, std::vector<uint32_t>{parent->uid(), child->uid()}));
  EXPECT_EQ(GetParentTag(tran, *child), grand->uid());
  EXPECT_TRUE(GetSubTags(tran, *parent).empty());
  ASSERT_TRUE(tran.Commit());
}

// Taking a note's last tag link stamps DATE_UPDATED at the commit; adding
// tags does not.
TEST_F(ItemKinds, RemovedTagLinkStampsDateUpdated) {
  uint32_t note_uid = 0, tag_uid = 0;
  {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"n", 0);
    CItem* tag = CreateTag(tran, Guid{}, u"t");
    note_uid = note->uid();
    tag_uid = tag->uid();
    ASSERT_TRUE(tran.Commit());
  }
  // Reads the stored DATE_UPDATED. ReadDate's result is ignored, so an absent date reads as 0.
  const auto updated = [&] {
    double value = 0;
    ConnectionRef c = db().Connection();
    item_store::ReadDate(*c, note_uid, aid(Wk::DATE_UPDATED), kDate, value);
    return value;
  };
  {
    CTran tran(db());
    ASSERT_TRUE(AddNoteTags(tran, *tran.GetItem(note_uid), std::span(&tag_uid, 1)));
    ASSERT_TRUE(tran.Commit());
  }
  // Adding a tag link does not stamp DATE_UPDATED.
  EXPECT_EQ(updated(), 0.0);
  {
    CTran tran(db());
    // Removing the link from the tag side stamps the note at commit.
    ASSERT_TRUE(DelTagNotes(tran, *tran.GetItem(tag_uid), std::span(&note_uid, 1)));
    ASSERT_TRUE(tran.Commit());
  }
  EXPECT_GT(updated(), 0.0);
}

TEST_F(ItemKinds, SavedSearchesQueriesAndDigest) {
  CTran tran(db());
  CItem* search = CreateSavedSearch(tran, Guid{}, u"s", u"tag:x");
  ASSERT_TRUE(search);
  std::u16string text;
  uint8_t flags = 0;
  // The saved search reports flags 1. A plain query has no saved-search text, so the call returns
  // false.
  EXPECT_TRUE(GetSavedSearchQuery(tran, *search, text, flags));
  EXPECT_EQ(text, u"tag:x");
  EXPECT_EQ(flags, 1);
  CItem* query = CreateQuery(tran, u"q");
  EXPECT_FALSE(GetSavedSearchQuery(tran, *query, text, flags));
  std::u16string hex;
  // No digest is stored yet. Non-hex text is refused, and uppercase hex is accepted and read back
  // lowercase.
  EXPECT_FALSE(GetQueriesMd5(tran, hex));
  EXPECT_FALSE(SetQueriesMd5(tran, u"xyz"));
  ASSERT_TRUE(SetQueriesMd5(tran, u"900150983CD24FB0D6963F7D28E17F72"));
  ASSERT_TRUE(GetQueriesMd5(tran, hex));
  EXPECT_EQ(hex, u"900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(tran.Commit());
}

TEST_F(ItemKinds, RecognitionDataComesInPairs) {
  CTran tran(db());
  CItem* res = CreateResource(tran, Guid{}, u"r");
  // Index 0 stores the MD5 at type 4, and index 2 at 4 | 2 << 16. Empty text removes both the data
  // and its digest.
  ASSERT_TRUE(SetRecognition(tran, *res, 0, u"<recoIndex/>"));
  const Md5Digest digest = Md5(std::string_view("<recoIndex/>"));
  const CAttr* md5 = res->Find(aid(Wk::RECODATA_MD5), 4);
  ASSERT_TRUE(md5);
  EXPECT_TRUE(std::ranges::equal(md5->bytes(), digest));
  EXPECT_TRUE(RecognitionDigestEquals(tran, *res, digest.data()));
  // Without a 16-byte digest the data is hashed.
  ASSERT_TRUE(tran.RemoveAttr(*res, aid(Wk::RECODATA_MD5), 4));
  // With the stored digest gone, RecognitionDigestEquals hashes the data itself and still matches.
  EXPECT_TRUE(RecognitionDigestEquals(tran, *res, digest.data()));
  ASSERT_TRUE(SetRecognition(tran, *res, 2, u"<x/>"));
  EXPECT_TRUE(res->Find(aid(Wk::RECODATA_MD5), 4 | 2 << 16));
  ASSERT_TRUE(SetRecognition(tran, *res, 2, u""));
  EXPECT_FALSE(res->Find(aid(Wk::RECODATA), kText | 2 << 16));
  EXPECT_FALSE(res->Find(aid(Wk::RECODATA_MD5), 4 | 2 << 16));
}

TEST_F(ItemKinds, AdvertisementScoreIsARawDouble) {
  CTran tran(db());
  CItem* ad = CreateAdvertisement(tran, u"ad");
  ASSERT_TRUE(ad && IsMember(tran, *ad, Wk::ADS));
  // 0.125 is exact in binary, so it round-trips with no rounding.
  ASSERT_TRUE(SetScore(tran, *ad, 0.125));
  double score = 0;
  EXPECT_TRUE(GetScore(tran, *ad, score));
  EXPECT_EQ(score, 0.125);
  CItem* item = CreateGenericItem(tran, u"g", 42);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->type(), 42u);
  // The generic item carries exactly two attributes, with the type passed in.
  EXPECT_EQ(item->attrs().size(), 2u);  // name and DATE_CREATED, in no list
}

}  // namespace
}  // namespace scrivora::test
