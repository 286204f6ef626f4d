/*
 * Tests MergeNotes, which combines a list of notes into one inside the caller's CTran and returns
 * the new uid, or 0 with the last error set. Each test builds notes in one CTran, merges in a
 * second and reads the result through a third, so each step sees only committed data. The first
 * test fixes which values the merged note keeps: the first title, the notebook, the union of tags,
 * the earlier creation date, the first author present, content joined in list order, and copied
 * resources. The second test covers resources that are committed or only pending, each with a
 * linked alternative.
 */
#include "interchange/note_merge.h"

#include <gtest/gtest.h>

#include "interchange/interchange_store.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

class NoteMergeTest : public ::testing::Test {
 protected:
  InterchangeStore store_;
  uint32_t aid(Wk wk) { return store_.aid(wk); }
};

TEST_F(NoteMergeTest, CombinesNotesInListOrder) {
  uint32_t a, b, c, notebook, tag1, tag2;
  {
    CTran tran(store_.db());
    notebook = CreateNotebook(tran, Guid{}, u"nb")->uid();
    tag1 = CreateTag(tran, Guid{}, u"t1")->uid();
    tag2 = CreateTag(tran, Guid{}, u"t2")->uid();
    CItem* na = CreateNote(tran, Guid{}, u"A", 0);
    CItem* nb = CreateNote(tran, Guid{}, u"B", 0);
    CItem* nc = CreateNote(tran, Guid{}, u"C", 0);
    a = na->uid(), b = nb->uid(), c = nc->uid();
    SetNoteNotebook(tran, *na, notebook);
    SetNoteContent(tran, *na, u"<sr-note><p>alpha</p></sr-note>");
    SetNoteContent(tran, *nb, u"<sr-note><p>beta</p></sr-note>");
    // B is older than A, so a date taken by list order would give 700000. Expecting 600000 shows
    // the smaller date wins.
    tran.SetDate(*na, aid(Wk::DATE_CREATED), 700000);
    tran.SetDate(*nb, aid(Wk::DATE_CREATED), 600000);
    nc->RemoveAll(aid(Wk::DATE_CREATED));  // no date: has no say
    // A has no author, so the expected Bob is the first author in list order, ahead of C's Carl.
    tran.SetText(*nb, aid(Wk::AUTHOR), 0, u"Bob");
    tran.SetText(*nc, aid(Wk::AUTHOR), 0, u"Carl");
    AddNoteTags(tran, *na, std::span(&tag1, 1));
    const uint32_t both[] = {tag1, tag2};
    AddNoteTags(tran, *nb, both);
    // Only C has a resource; its 2000 bytes of value 7 are compared byte for byte after the merge.
    AddResourceToNote(tran, c, u"r", std::vector<uint8_t>(2000, 7));
    ASSERT_TRUE(tran.Commit());
  }
  CTran tran(store_.db());
  const uint32_t list[] = {a, b, c};
  // Nothing from the merge is visible to other readers until this Commit succeeds.
  const uint32_t merged_uid = MergeNotes(tran, list, true);
  ASSERT_NE(merged_uid, 0u) << LastErrorName();
  ASSERT_TRUE(tran.Commit()) << Utf16ToUtf8(tran.error_text());

  CTran check(store_.db());
  const CItem& merged = *check.GetItem(merged_uid);
  std::u16string title;
  GetName(merged, title);
  EXPECT_EQ(title, u"A");
  EXPECT_EQ(GetNoteNotebook(check, merged), notebook);
  // tag1 is on both A and B but appears once in the result, in the order it was first seen.
  EXPECT_EQ(GetNoteTags(check, merged), (std::vector<uint32_t>{tag1, tag2}));
  EXPECT_EQ(merged.Find(aid(Wk::DATE_CREATED), kDateAfl)->GetDate(), 600000);
  EXPECT_EQ(merged.Find(aid(Wk::AUTHOR), kTextAfl)->GetText(), u"Bob");
  std::string content;
  GetNoteContent(check, merged, content);
  // The stored sources were bare sr-note elements; the merged content gains an XML declaration and
  // a doctype, separated by CRLF.
  EXPECT_TRUE(
      content.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE sr-note"));
  // alpha before beta shows the content is joined in list order, not date order, because B is the
  // older note.
  EXPECT_LT(content.find("alpha"), content.find("beta"));
  const std::vector<uint32_t> resources = GetNoteResources(check, merged);
  ASSERT_EQ(resources.size(), 1u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(GetResourceData(store_.db(), resources[0], bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(2000, 7));
  // A, B and C are no longer active notes; only the merged note remains.
  EXPECT_EQ(ListMembers(check, Wk::ACTIVE_NOTES), std::vector<uint32_t>{merged_uid});
}

TEST_F(NoteMergeTest, CopiesStoredAndPendingResourcesWithTheirAlternatives) {
  // A resource with `bytes` and an alternative with `alternate` for `note`.
  auto add = [&](CTran& tran, uint32_t note, uint8_t bytes, uint8_t alternate) {
    // The alternative is a separate resource, linked from the primary through ALT_RESOURCE rather
    // than attached to the note.
    CItem& resource =
        *tran.GetItem(AddResourceToNote(tran, note, u"", std::vector<uint8_t>(2000, bytes)));
    CItem* alt = CreateResource(tran, Guid{}, u"");
    tran.SetBlob(*alt, aid(Wk::RESOURCE_DATA), 0, std::vector<uint8_t>(1500, alternate));
    const uint32_t alt_uid = alt->uid();
    ASSERT_TRUE(tran.Link(resource, aid(Wk::ALT_RESOURCE), kListSide, std::span(&alt_uid, 1)));
  };
  uint32_t stored;
  {
    CTran tran(store_.db());
    stored = CreateNote(tran, Guid{}, u"stored", 0)->uid();
    add(tran, stored, 1, 2);
    ASSERT_TRUE(tran.Commit());
  }
  // The second note and its resource exist only in the merging unit of work.
  CTran tran(store_.db());
  // Neither this note nor its resource has been committed, so MergeNotes must read them from the
  // pending unit of work.
  const uint32_t pending = CreateNote(tran, Guid{}, u"pending", 0)->uid();
  add(tran, pending, 3, 4);
  const uint32_t list[] = {stored, pending};
  const uint32_t merged = MergeNotes(tran, list, false);
  ASSERT_NE(merged, 0u) << LastErrorName();
  ASSERT_TRUE(tran.Commit()) << Utf16ToUtf8(tran.error_text());

  CTran check(store_.db());
  std::vector<std::pair<uint8_t, uint8_t>> copies;
  for (uint32_t resource : GetNoteResources(check, *check.GetItem(merged))) {
    std::vector<uint8_t> bytes, alternate;
    ASSERT_TRUE(GetResourceData(store_.db(), resource, bytes));
    const std::vector<uint32_t> alternates =
        LinkTargets(*check.GetItem(resource), aid(Wk::ALT_RESOURCE), kListSide);
    ASSERT_EQ(alternates.size(), 1u);
    ASSERT_TRUE(GetResourceData(store_.db(), alternates[0], alternate));
    EXPECT_EQ(bytes.size(), 2000u);
    EXPECT_EQ(alternate.size(), 1500u);
    copies.emplace_back(bytes[0], alternate[0]);
  }
  // Each copy keeps its own alternative, and the stored-then-pending order follows the list order.
  EXPECT_EQ(copies, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 2}, {3, 4}}));
}

TEST_F(NoteMergeTest, EmptyListFails) {
  CTran tran(store_.db());
  // An empty list returns 0 and sets INVALID_PARAM; the CTran is never committed.
  EXPECT_EQ(MergeNotes(tran, {}, false), 0u);
  EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
}

}  // namespace
}  // namespace scrivora::test
