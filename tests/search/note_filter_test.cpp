#include "search/note_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/full_text_index.h"
#include "search/search_store.h"
#include "store/db_exception.h"

namespace scrivora::test {
namespace {

using Names = std::vector<std::string>;

class NoteFilterTest : public SearchStoreTest {
 protected:
  Names Matching(std::u16string_view query) {
    CNoteFilter filter(db());
    filter.SetQuery(query);
    return NamesOf(filter.Filter(AllNotes()));
  }
  std::vector<uint32_t> Filter(std::u16string_view query, const std::vector<uint32_t>& uids) {
    CNoteFilter filter(db());
    filter.SetQuery(query);
    return filter.Filter(uids);
  }
  static std::u16string Id(uint32_t uid) { return u"id:" + AsciiToUtf16(std::to_string(uid)); }
};

const Names kAll = {"image", "ink", "paris", "plain", "trashed", "tripod"};

TEST_F(NoteFilterTest, QueriesOverTheStore) {
  struct Case {
    std::u16string_view query;
    Names notes;
  } const cases[] = {
      {u"", kAll},
      {u"paris", {"paris"}},
      {u"PAR", {"paris"}},
      {u"\"hotel booking\"", {"paris"}},
      {u"\"booking hotel\"", {}},
      {u"e-mail", {"tripod"}},
      {u"trip", {"paris", "plain", "trashed", "tripod"}},
      {u"-paris", {"image", "ink", "plain", "trashed", "tripod"}},
      {u"paris -paris", {}},
      {u"any: paris -paris", kAll},
      {u"any:", {}},
      {u"#", {}},
      {u"-#", kAll},
      {u"tag:work", {"paris"}},
      {u"tag:work*", {"paris", "tripod"}},
      {u"tag:DRAFT", {"tripod"}},
      {u"tag:", {"paris", "tripod"}},
      {u"-tag:", {"image", "ink", "plain", "trashed"}},
      {u"intitle:trip", {"paris", "plain", "trashed"}},
      {u"intitle:tri*", {"paris", "plain", "trashed", "tripod"}},
      {u"intitle:\"road trip\"", {"paris", "plain"}},
      {u"source:", {"paris"}},
      {u"source:mail", {"paris"}},
      {u"source:anything", {}},
      {u"-source:anything", kAll},
      {u"created:20080301", {"paris"}},
      {u"created:20080101", {"paris", "tripod"}},
      {u"-created:20080101", {"image", "ink", "plain", "trashed"}},
      {u"created:18991230", {"image", "ink", "paris", "trashed", "tripod"}},
      {u"-created:18991230", {"plain"}},
      {u"updated:18991230", {"image", "ink", "paris", "trashed", "tripod"}},
      {u"created:day", {}},
      {u"updated:week", {"paris", "trashed", "tripod"}},
      {u"todo:false", {"paris", "tripod"}},
      {u"todo:true", {"tripod"}},
      {u"todo:*", {"paris", "tripod"}},
      {u"encryption:", {"image"}},
      {u"latitude:10", {"image"}},
      {u"latitude:13", {}},
      {u"latitude:*", {"image"}},
      {u"-latitude:*", {"ink", "paris", "plain", "trashed", "tripod"}},
      {u"attachment:false", {"image"}},
      {u"attachment:true", {}},
      {u"attachment:*", {"image"}},
      {u"resource:image/*", {"image"}},
      {u"resource:image", {}},
      {u"fileName:beach.png", {"image"}},
      {u"fileName:beach", {}},
      {u"recoType:*", {"image"}},
      {u"recoType:handwritten", {"image"}},
      {u"recoType:hand", {}},
      {u"recoType:hand*", {"image"}},
      {u"recoType:\"writ\"", {"image"}},
      {u"any: paris -tag:work", kAll},
      {u"any: tag:draft intitle:photos", {"image", "tripod"}},
      {u"paris tag:work created:20080101", {"paris"}},
      {u"trip -tag:work*", {"plain", "trashed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    EXPECT_EQ(Matching(c.query), c.notes);
  }
}

TEST_F(NoteFilterTest, ItemIdsOfNotesTagsAndNotebooks) {
  EXPECT_EQ(Matching(Id(uid("paris"))), Names{"paris"});
  EXPECT_EQ(Matching(Id(uid("trashed"))), Names{"trashed"});
  // A tag and a notebook list the notes of the trash that came from them.
  EXPECT_EQ(Matching(Id(work_)), (Names{"paris", "trashed"}));
  EXPECT_EQ(Matching(Id(travel_)), (Names{"paris", "trashed"}));
  EXPECT_EQ(Matching(u"-" + Id(work_book_)), (Names{"image", "ink", "paris", "plain", "trashed"}));
  EXPECT_EQ(Matching(Id(999999)), Names{});
}

TEST_F(NoteFilterTest, CandidatesAreASetUnlessANotebookIsNamed) {
  EXPECT_EQ(Filter(u"", {5, 3, 5, 1}), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(Filter(u"", {}), std::vector<uint32_t>{});
  // The notebook's notes replace the caller's list (the trashed note is no
  // longer one of them).
  EXPECT_EQ(Filter(u"notebook:Travel", {}), std::vector{uid("paris")});
  EXPECT_EQ(Filter(u"notebook:travel trip", {uid("tripod")}), std::vector{uid("paris")});
}

TEST_F(NoteFilterTest, AFailedQueryLeavesWhatWasReadBeforeIt) {
  CNoteFilter filter(db());
  EXPECT_THROW(filter.SetQuery(u"trip -tag:\"work"), CSearchQueryException);
  EXPECT_EQ(filter.state().items.size(), 1u);
  // The expression whose value failed is kept as far as it was read.
  EXPECT_EQ(filter.state().expressions.size(), 1u);
  EXPECT_EQ(NamesOf(filter.Filter(AllNotes())), (Names{"plain", "trashed", "tripod"}));
  // A notebook name that found no notebook leaves no candidates.
  EXPECT_THROW(filter.SetQuery(u"notebook:Nowhere foo"), CSearchQueryException);
  EXPECT_TRUE(filter.state().notebook_given);
  EXPECT_EQ(filter.Filter(AllNotes()), std::vector<uint32_t>{});
  // The next query starts from nothing.
  filter.SetQuery(u"any:");
  EXPECT_EQ(filter.Filter(AllNotes()), std::vector<uint32_t>{});
}

// What a user types in the syntax of the index never reaches it as syntax:
// operators are lower-cased into words, and brackets, quotes, '^', '-' and
// ':' never survive into the match expression of an item.
TEST_F(NoteFilterTest, IndexSyntaxInQueriesStaysText) {
  struct Case {
    std::u16string_view query;
    Names notes;
  } const cases[] = {
      {u"paris OR tripod", {}},
      {u"paris NEAR booking", {}},
      {u"\"paris\" OR \"camera\"", {}},
      {u"(paris)", {"paris"}},
      {u"paris^", {"paris"}},
      {u"^paris", {"paris"}},
      {u"-(paris)", {"image", "ink", "plain", "trashed", "tripod"}},
      {u"\"paris NEAR/3 hotel\"", {}},
      {u"paris AND hotel", {}},
      {u"\"hotel\\\" OR \\\"camera\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    EXPECT_EQ(Matching(c.query), c.notes);
  }
  for (std::u16string_view query :
       {u"a OR b NOT c AND d NEAR e NEAR/2 f", u"(a OR b) -(c) \"d\" ^e text:f*",
        u"\"x OR y\" \"(a)\" \"b\"*c \"^d\" \"e:f\" \"g\\\"h\""}) {
    SCOPED_TRACE(Utf16ToUtf8(query));
    CNoteFilter filter(db());
    try {
      filter.SetQuery(query);
    } catch (const CSearchQueryException&) {
      // the items before the fault are still checked
    }
    for (const SearchPattern& item : filter.state().items) {
      const std::string expression = FullTextMatchExpression(item.text, item.quoted, item.prefix);
      std::string_view inner = expression;
      if (item.prefix) inner.remove_suffix(1);
      if (item.quoted) inner = inner.substr(1, inner.size() - 2);
      for (char c : inner) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ')
            << expression;
      }
    }
  }
}

// Hostile sizes finish: a 100,000-character query and queries of 10,000
// items, in all and any mode, end in a result or a reported failure.
TEST_F(NoteFilterTest, LongQueriesAndManyItems) {
  const std::u16string long_word(100000, u'a');
  EXPECT_EQ(Matching(long_word), Names{});
  std::u16string many_words, many_tags, many_ideographs(10000, u'\u65e5');
  for (int i = 0; i < 10000; ++i) {
    many_words += u"-zz" + AsciiToUtf16(std::to_string(i)) + u" ";
    many_tags += u"tag:x" + AsciiToUtf16(std::to_string(i)) + u" ";
  }
  EXPECT_EQ(Matching(many_words), kAll);
  EXPECT_EQ(Matching(many_tags), Names{});
  EXPECT_EQ(Matching(u"any: " + many_tags), Names{});
  EXPECT_EQ(Matching(many_ideographs), Names{});
  {
    CNoteFilter filter(db());
    filter.SetQuery(many_ideographs);
    EXPECT_EQ(filter.state().items.size(), 10000u);
  }
  // One word of 5,000 terms is more than the index takes: the run fails
  // rather than pretending nothing matched.
  std::u16string terms;
  for (int i = 0; i < 5000; ++i) terms += u"a-";
  CNoteFilter filter(db());
  filter.SetQuery(terms);
  EXPECT_THROW(filter.Filter(AllNotes()), CDBException);
  // An unclosed quote over the whole text reports all of it.
  const std::u16string unclosed = u"\"" + std::u16string(99999, u'b');
  try {
    filter.SetQuery(unclosed);
    ADD_FAILURE() << "no error";
  } catch (const CSearchQueryException& e) {
    EXPECT_STREQ(e.message(), query_error::kClosingQuote);
    EXPECT_EQ(e.position(), unclosed);
  }
}

}  // namespace
}  // namespace scrivora::test
