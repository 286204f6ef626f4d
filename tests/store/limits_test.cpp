/*
 * Tests the text limits and the commit-time checks built on them. The table-driven CheckText cases
 * set each limit's length and character rules against a single check. The Limits fixture then
 * drives real commits through ExpectRefused, which snapshots the store file before the commit and
 * requires the same rows after the refusal. Several tests first store an over-limit state with
 * kCommitNoLimitCheck, then show that a later checked commit touching that state is still refused.
 */
#include "store/stages/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/stage_fixture.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

TEST(LimitCheck, TextRules) {
  // Length is counted in UTF-16 units, so this pair counts as two: 253 + 2 = 255 passes the 255
  // title limit, while 254 + 2 = 256 is too long.
  const std::u16string pair = u"\xD83D\xDE00";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::u16string text;
    // Bound by reference to the shared limits:: objects, which outlive the array, so no TextLimit
    // is copied per case.
    const TextLimit& limit;
    LimitCheck result;
  } cases[] = {
      {"empty title", u"", limits::kNoteTitle, LimitCheck::Empty},
      {"one unit", u"a", limits::kNoteTitle, LimitCheck::Ok},
      {"255 units", std::u16string(255, u'a'), limits::kNoteTitle, LimitCheck::Ok},
      {"256 units", std::u16string(256, u'a'), limits::kNoteTitle, LimitCheck::TooLong},
      {"pair ends at 255", std::u16string(253, u'a') + pair, limits::kNoteTitle, LimitCheck::Ok},
      {"pair crosses 255", std::u16string(254, u'a') + pair, limits::kNoteTitle,
       LimitCheck::TooLong},
      {"leading space", u" title", limits::kNoteTitle, LimitCheck::InvalidCharacters},
      {"trailing space", u"title ", limits::kNoteTitle, LimitCheck::InvalidCharacters},
      {"inner space", u"a title", limits::kNoteTitle, LimitCheck::Ok},
      // A closing "$" also matches before one final line break; two do not match.
      {"final line break", u"title\n", limits::kNoteTitle, LimitCheck::Ok},
      {"two final line breaks", u"title\n\n", limits::kNoteTitle, LimitCheck::InvalidCharacters},
      {"line separator", u"a\u2028b", limits::kNoteTitle, LimitCheck::InvalidCharacters},
      {"accented", u"caf\u00e9", limits::kNoteTitle, LimitCheck::Ok},
      {"tag with comma", u"a,b", limits::kTagName, LimitCheck::InvalidCharacters},
      {"tag of 100", std::u16string(100, u't'), limits::kTagName, LimitCheck::Ok},
      {"tag of 101", std::u16string(101, u't'), limits::kTagName, LimitCheck::TooLong},
      {"empty query", u"", limits::kSavedSearchQuery, LimitCheck::Ok},
      {"query with tab", u"a\tb", limits::kSavedSearchQuery, LimitCheck::InvalidCharacters},
      {"query of 1025", std::u16string(1025, u'q'), limits::kSavedSearchQuery, LimitCheck::TooLong},
      {"uri with slash", u"a/b", limits::kPublishingUri, LimitCheck::InvalidCharacters},
      {"uri of 255", std::u16string(255, u'u'), limits::kPublishingUri, LimitCheck::Ok},
      {"uri of 256", std::u16string(256, u'u'), limits::kPublishingUri, LimitCheck::TooLong},
      {"empty uri", u"", limits::kPublishingUri, LimitCheck::Empty},
      {"notebook of 100", std::u16string(100, u'n'), limits::kNotebookName, LimitCheck::Ok},
      {"notebook of 101", std::u16string(101, u'n'), limits::kNotebookName, LimitCheck::TooLong},
      {"search of 100", std::u16string(100, u's'), limits::kSavedSearchName, LimitCheck::Ok},
      {"search of 101", std::u16string(101, u's'), limits::kSavedSearchName, LimitCheck::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckText(c.text, c.limit), c.result);
  }
  // This limit has a minimum of 2, so a one-unit text gives TooShort rather than Ok.
  const TextLimit two = {2, 10, "^.*$"};
  EXPECT_EQ(CheckText(u"x", two), LimitCheck::TooShort);

  // Only an exact match of a set member gives InvalidValue; "a..b" merely contains it and passes,
  // and an empty text reports Empty instead.
  EXPECT_EQ(CheckTextInSet(u"..", {u".."}, limits::kPublishingUri), LimitCheck::InvalidValue);
  EXPECT_EQ(CheckTextInSet(u"a..b", {u".."}, limits::kPublishingUri), LimitCheck::Ok);
  EXPECT_EQ(CheckTextInSet(u"", {u".."}, limits::kPublishingUri), LimitCheck::Empty);

  const char* texts[] = {"OK",       "can't be empty",         "too short",
                         "too long", "has invalid characters", "has invalid value"};
  // Codes 0 to 5 map in order to these messages, the same wording that appears after "problem:" in
  // the refusal messages below.
  for (int32_t code = 0; code < 6; ++code) EXPECT_EQ(LimitCheckText(code), texts[code]);
  // An unknown code falls back to its number.
  EXPECT_EQ(LimitCheckText(9), "code: 9");
}

// Adds refusal checks and bulk tag creation on top of StageTest's commit helpers.
class Limits : public StageTest {
 protected:
  // The commit fails with TRAN_LIMIT_CHECK_FAILED and `message`, storing
  // nothing of the unit of work.
  template <class F>
  void ExpectRefused(F&& change, const std::u16string& message) {
    // The dump is read over a separate read-only connection, so the comparison covers what
    // actually reached the file.
    const std::vector<std::string> before = DumpStore(store_.path());
    EXPECT_FALSE(Commit(change));
    EXPECT_EQ(LastError(), ErrorCode::TRAN_LIMIT_CHECK_FAILED) << LastErrorName();
    EXPECT_EQ(error_text_, message);
    EXPECT_EQ(DumpStore(store_.path()), before);
  }
  // Creates tags named tag0 to tag{count-1} in one checked commit and returns their uids in
  // creation order.
  std::vector<uint32_t> Tags(int count) {
    std::vector<uint32_t> tags;
    EXPECT_TRUE(Commit([&](CTran& tran) {
      for (int i = 0; i < count; ++i) {
        tags.push_back(CreateTag(tran, Guid{}, u"tag" + Utf8ToUtf16(std::to_string(i)))->uid());
      }
    }));
    return tags;
  }
};

TEST_F(Limits, ItemChecksRefuseWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(CTran&)> change;
    std::u16string message;
  } cases[] = {
      {"empty title", [&](CTran& t) { t.SetText(*Note(t, u"x"), 0, 0, u""); },
       u"Note title \"\" problem: can't be empty"},
      {"long title", [&](CTran& t) { Note(t, std::u16string(256, u'x')); },
       u"Note title \"" + std::u16string(256, u'x') + u"\" problem: too long"},
      {"spaced title", [&](CTran& t) { Note(t, u" x"); },
       u"Note title \" x\" problem: has invalid characters"},
      {"empty content", [&](CTran& t) { Note(t, u"t", u""); }, u"Note \"t\" is missing content"},
      {"long content",
       [&](CTran& t) {
         // "<p>" and "</p>" add 7 units, so the content is kNoteContentMax + 1 units, 5242881
         // against 5242880.
         Note(t, u"t", u"<p>" + std::u16string(limits::kNoteContentMax - 6, u'c') + u"</p>");
       },
       u"Note \"t\" content is too long 5242881, max is 5242880"},
      {"many resources",
       [&](CTran& t) {
         const uint32_t note = Note(t, u"t")->uid();
         // 1001 resources is one over the per-note maximum of 1000.
         for (int i = 0; i < 1001; ++i) AddResourceToNote(t, note, u"r", {});
       },
       u"Note \"t\" has too many resources 1001, max is 1000"},
      {"tag comma", [&](CTran& t) { CreateTag(t, Guid{}, u"a,b"); },
       u"Tag \"a,b\" problem: has invalid characters"},
      {"notebook name", [&](CTran& t) { CreateSynchronizedNotebook(t, Guid{}, u"nb\t"); },
       u"Notebook name \"nb\t\" problem: has invalid characters"},
      {"reserved uri",
       [&](CTran& t) { CreatePublishedNotebook(t, Guid{}, u"pub", u"..", u"about", 0, true); },
       u"Notebook URI \"..\" problem: has invalid value"},
      {"long description",
       [&](CTran& t) {
         // One unit longer than the description passes, so it is refused as too long.
         const std::u16string text(201, u'd');
         CreatePublishedNotebook(t, Guid{}, u"pub", u"uri", text.c_str(), 0, true);
       },
       u"Notebook description \"" + std::u16string(201, u'd') + u"\" problem: too long"},
      {"no description",
       [&](CTran& t) { CreatePublishedNotebook(t, Guid{}, u"pub", u"uri", nullptr, 0, true); },
       u"Notebook description \"\" problem: can't be empty"},
      {"search name",
       [&](CTran& t) { t.SetText(*CreateSavedSearch(t, Guid{}, u"s", u"q"), 0, 0, u""); },
       u"Saved search name \"\" problem: can't be empty"},
      {"search query", [&](CTran& t) { CreateSavedSearch(t, Guid{}, u"s", u"a\nb"); },
       u"Saved search query \"a\nb\" problem: has invalid characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refused commit leaves the store unchanged, so every case starts from the same state
    // even where names repeat.
    ExpectRefused(c.change, c.message);
  }
  // The skip flag lets the same change through.
  EXPECT_TRUE(Commit([&](CTran& t) { Note(t, u" x"); }, kCommitNoLimitCheck));
  // A published notebook with a sound URI and description passes.
  EXPECT_TRUE(Commit([&](CTran& t) {
    // "my.notes" holds dots but is not the reserved "..", so the set check passes it.
    CreatePublishedNotebook(t, Guid{}, u"pub", u"my.notes", u"d", 0, true);
  })) << Utf16ToUtf8(error_text_);
}

TEST_F(Limits, TagsPerNoteAreCountedWheneverTheNoteChanges) {
  // 150 tags: 100 reach the per-note maximum exactly, and the other 50 push a note over it.
  const std::vector<uint32_t> tags = Tags(150);
  // A view of the first 100 uids, exactly at the limit, so this commit passes.
  const std::span<const uint32_t> hundred(tags.data(), 100);
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    CItem* n = Note(t, u"hundred");
    note = n->uid();
    ASSERT_TRUE(SetNoteTags(t, *n, hundred));
  })) << Utf16ToUtf8(error_text_);
  // One tag more gives 101, which is refused.
  ExpectRefused(
      [&](CTran& t) { ASSERT_TRUE(AddNoteTags(t, *t.GetItem(note), std::span(&tags[100], 1))); },
      u"Note \"hundred\" has too many tags 101, max is 100");
  // Stored unchecked, then renamed: the tag count still refuses it.
  ASSERT_TRUE(Commit([&](CTran& t) { ASSERT_TRUE(SetNoteTags(t, *t.GetItem(note), tags)); },
                     kCommitNoLimitCheck));
  // Only the title changes, yet the stored 150 tags are counted again because the note changed.
  ExpectRefused([&](CTran& t) { ASSERT_TRUE(t.SetText(*t.GetItem(note), 0, 0, u"renamed")); },
                u"Note \"renamed\" has too many tags 150, max is 100");
}

TEST_F(Limits, ResourceSizeLimit) {
  // Exactly kResourceDataSize bytes, which passes; one more byte below gives 26214401 and is
  // refused.
  std::vector<uint8_t> bytes(limits::kResourceDataSize);
  uint32_t note = 0;
  ASSERT_TRUE(Commit([&](CTran& t) {
    note = Note(t, u"n")->uid();
    ASSERT_NE(AddResourceToNote(t, note, u"at limit", bytes), 0u);
  })) << Utf16ToUtf8(error_text_);
  bytes.push_back(0);
  ExpectRefused([&](CTran& t) { AddResourceToNote(t, note, u"over", bytes); },
                u"Resource size is too large 26214401, max is 26214400");
  // The size is the one kept beside the bytes when there is one.
  ExpectRefused(
      [&](CTran& t) {
        // The blob is only 10 bytes, but the declared size of max + 1 is what gets checked and
        // refused.
        const uint32_t uid = AddResourceToNote(t, note, u"declared", std::vector<uint8_t>(10, 1));
        ASSERT_TRUE(
            t.SetUInt(*t.GetItem(uid), aid(Wk::RESOURCE_DATA_SIZE), limits::kResourceDataSize + 1));
      },
      u"Resource size is too large 26214401, max is 26214400");
  // An alternative resource is not the note's upload: any size passes.
  ASSERT_TRUE(Commit([&](CTran& t) {
    // Linked through ALT_RESOURCE and not added as a note resource, so its max + 1 bytes pass.
    CItem* alt = CreateResource(t, Guid{}, u"alt");
    const uint32_t uid = alt->uid();
    ASSERT_TRUE(t.SetBlob(*alt, aid(Wk::RESOURCE_DATA), 0, bytes));
    ASSERT_TRUE(t.Link(*t.GetItem(note), aid(Wk::ALT_RESOURCE), kListSide, std::span(&uid, 1)));
  })) << Utf16ToUtf8(error_text_);
}

TEST_F(Limits, SynchronisedNotebooksInTheStore) {
  // Stores 100 synchronized notebooks unchecked, reaching the maximum of 100.
  ASSERT_TRUE(Commit(
      [&](CTran& t) {
        for (int i = 0; i < 100; ++i) {
          CreateSynchronizedNotebook(t, Guid{}, u"nb" + Utf8ToUtf16(std::to_string(i)));
        }
      },
      kCommitNoLimitCheck));
  // A local notebook does not count toward the limit, so it passes even with 100 synchronized
  // notebooks stored.
  EXPECT_TRUE(Commit([&](CTran& t) { CreateLocalNotebook(t, Guid{}, u"local"); }));
  // A 101st synchronized notebook is refused.
  ExpectRefused([&](CTran& t) { CreateSynchronizedNotebook(t, Guid{}, u"one more"); },
                u"Too many non local notebooks 101, max is 100");
}

}  // namespace
}  // namespace scrivora::test
