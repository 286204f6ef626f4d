/*
 * Tests for ParseQuery on a seeded search store. They check how each query becomes a QueryState of
 * full-text items and qualifier expressions, and which error message and position each bad query
 * raises. They also cover how expressions describe themselves, which kind numbers they carry, and
 * how dates resolve under a given time zone and clock. Each helper parses into a fresh QueryState,
 * so the cases share no parse state. Parsed lists all items before all expressions, so expected
 * vectors follow that order rather than the order of the query.
 */
#include "search/query_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "search/search_store.h"

namespace scrivora::test {
namespace {

using namespace query_error;

class QueryParserTest : public SearchStoreTest {
 protected:
  // Each item's display form (with a '-' when negated), then each
  // expression's serialisation.
  std::vector<std::string> Parsed(std::u16string_view query) {
    QueryState state;
    // ParseQuery throws CSearchQueryException on a bad query and Parsed lets it propagate, so it
    // is only given queries that are expected to parse.
    ParseQuery(db(), query, 0, state);
    std::vector<std::string> out;
    for (const SearchPattern& item : state.items) {
      // A negated item gets a leading '-'; for example "-Draft" shows as "-draft*".
      out.push_back((item.negated ? "-" : "") + Utf16ToUtf8(DisplayForm(item)));
    }
    for (const auto& expression : state.expressions) {
      // Serialisations take forms such as "Tag:TextFull:[work]* ", with a trailing space.
      out.push_back(Utf16ToUtf8(expression->Serialize()));
    }
    return out;
  }

  // The message and position of the query's error, or nothing.
  std::optional<std::pair<std::string, std::string>> Error(std::u16string_view query) {
    QueryState state;
    try {
      ParseQuery(db(), query, 0, state);
    } catch (const CSearchQueryException& e) {
      // position() is the part of the query the fault is tied to; for example "foo - bar" reports
      // "- bar".
      return std::make_pair(std::string(e.message()), Utf16ToUtf8(e.position()));
    }
    return std::nullopt;
  }

  std::u16string Describe(std::u16string_view query) {
    QueryState state;
    ParseQuery(db(), query, 0, state);
    // A query that yields no expression, or more than one, gives "?", which no case expects.
    return state.expressions.size() == 1 ? state.expressions[0]->Describe() : u"?";
  }
};

// Plain words are lower-cased and become prefix items. Hyphens and surrogate pairs split a word
// into a phrase of terms, and quoted text is an exact phrase with runs of spaces collapsed. Each
// ideograph becomes its own item, and punctuation alone gives an empty prefix item. Qualifiers
// become expressions serialised with their field and match type, while any: itself leaves neither
// an item nor an expression.
TEST_F(QueryParserTest, ItemsAndExpressionsOfQueries) {
  struct Case {
    std::u16string_view query;
    std::vector<std::string> parsed;
  } const cases[] = {
      {u"", {}},
      {u" \t\r\n ", {}},
      {u"Paris", {"paris*"}},
      {u"trip* -Draft", {"trip*", "-draft*"}},
      {u"e-mail", {"e mail*"}},
      {u"\"e-mail\"", {"\"e mail\""}},
      {u"-\"Hotel  Booking\"", {"-\"hotel booking\""}},
      {u"\"a \\\"b\\\" c\"", {"\"a b c\""}},
      {u"#", {"*"}},  // punctuation alone: an empty prefix item
      {u"(x)", {"x*"}},
      {u"\u65e5\u672c\u8a9e", {"\u65e5*", "\u672c*", "\u8a9e*"}},
      {u"a\U0001F600b", {"a b*"}},  // a surrogate pair separates like a hyphen
      {u"tag:\"my  draft\"", {"Tag:TextFull:[\"my draft\"] "}},
      {u"TAG:Work*", {"Tag:TextFull:[work]* "}},
      {u"-tag:draft*", {"-Tag:TextFull:[draft]* "}},
      {u"tag:a+b", {"Tag:TextFull:[a+b] "}},
      {u"tag: tag:\"\"", {"Tag:TextFull:[] ", "Tag:TextFull:[\"\"] "}},
      {u"intitle:road-trip*", {"InTitle:TextFTS:[road trip]* "}},
      {u"intitle:road-*", {"InTitle:TextFTS:[road ] "}},
      {u"intitle:\"Road, Trip\"", {"InTitle:TextFTS:[\"road trip\"] "}},
      {u"resource:image/*", {"Resource:TextFull:[image/]* "}},
      {u"sourceurl:a.com source:x sourceApplication:y author:z fileName:f.pdf recoType:*",
       {"SourceUrl:TextFull:[a.com] ", "Source:TextFull:[x] ", "SourceApplication:TextFull:[y] ",
        "Author:TextFull:[z] ", "fileName:TextFull:[f.pdf] ", "Recotype:TextFull:[]* "}},
      {u"todo:FALSE todo:* -attachment:true encryption: encryption:*",
       {"To-Do:", "To-Do:", "-attachment:", "Encryption:", "Encryption:"}},
      {u"latitude:* longitude:-33.5 altitude:1e3", {"Latitude:", "Longitude:", "Altitude:"}},
      {u"id:123", {"Id:123"}},
      {u"created:20080229 updated:20080101T120000 subjectDate:20080101T010203z",
       {"Created:2008/02/29 00:00:00", "Updated:2008/01/01 12:00:00",
        "ContentDate:2008/01/01 01:02:03"}},
      {u"any: foo", {"foo*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    EXPECT_EQ(Parsed(c.query), c.parsed);
  }
}

// Most positions run from the start of the faulty item to the end of the query, as with
// "notebook:Work foo". An unknown notebook reports only the name inside the quotes. The rules
// checked include: any: and notebook: must come first, notebook: may not be negated or end in '*',
// and a quoted or complete value must be followed by a space.
TEST_F(QueryParserTest, EveryErrorWithItsPosition) {
  struct Case {
    std::u16string_view query;
    const char* message;
    std::string position;
  } const cases[] = {
      {u"-", kUnrecognizedItem, "-"},
      {u"foo -", kEmptyPattern, "-"},
      {u"foo - bar", kUnrecognizedItem, "- bar"},
      {u"foo *bar", kUnrecognizedItem, "*bar"},
      {u"abc*def", kSpaceExpected, "abc*def"},
      {u"\u65e5a", kSpaceExpected, "\u65e5a"},
      {u"\"a\"b", kSpaceExpected, "\"a\"b"},
      {u"x \"abc", kClosingQuote, "\"abc"},
      {u"x -\"\"", kEmptyPattern, "-\"\""},
      {u"\" - \"", kEmptyPattern, "\" - \""},
      {u"foo:bar", kUnknownQualifier, "foo:bar"},
      {u":x", kUnknownQualifier, ":x"},
      {u"foo any:", kAnyTooLate, "any:"},
      {u"tag:x -any:", kAnyTooLate, "-any:"},
      {u"any:foo", kSpaceExpected, "any:foo"},
      {u"-notebook:Work", kNotebookNegated, "-notebook:Work"},
      {u"foo notebook:Work", kNotebookTooLate, "notebook:Work"},
      {u"any: notebook:Work foo", kNotebookTooLate, "notebook:Work foo"},
      {u"notebook:Work notebook:Travel", kNotebookTooLate, "notebook:Travel"},
      {u"notebook:Wor*", kNotebookPrefix, "notebook:Wor*"},
      {u"notebook:\"Travel\"*", kSpaceExpected, "notebook:\"Travel\"*"},
      {u"notebook:\"No  where\" x", kNoNotebook, "No  where"},
      {u"active:x", kNotImplemented, "active:x"},
      {u"characterSet: locationName:", kNotImplemented, "characterSet: locationName:"},
      {u"createdTimezone:", kNotImplemented, "createdTimezone:"},
      {u"-clientIP:", kNotImplemented, "-clientIP:"},
      {u"todo:yes", kBadBoolean, "todo:yes"},
      {u"todo:trueish", kSpaceExpected, "todo:trueish"},
      {u"created:20070229", kDateRange, "created:20070229"},
      {u"created:20081301", kDateRange, "created:20081301"},
      {u"created:20080101T2400", kBadDate, "created:20080101T2400"},
      {u"created:20080101T240000", kDateRange, "created:20080101T240000"},
      {u"created:20080101T000060", kDateRange, "created:20080101T000060"},
      {u"created:2008", kBadDate, "created:2008"},
      {u"created:day-", kBadDate, "created:day-"},
      {u"created:fortnight", kBadDate, "created:fortnight"},
      {u"created:", kBadDate, "created:"},
      {u"created:weekend", kSpaceExpected, "created:weekend"},
      {u"latitude:north", kBadFloat, "latitude:north"},
      {u"latitude:", kBadFloat, "latitude:"},
      {u"id:xyz", kBadGuid, "id:xyz"},
      {u"id:{12345678-1234-1234-1234-1234567890AB}", kNoSuchGuid,
       "id:{12345678-1234-1234-1234-1234567890AB}"},
      {u"tag:\"open", kClosingQuote, "tag:\"open"},
      {u"tag:\"a\"*", kSpaceExpected, "tag:\"a\"*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    // 2007 has no February 29, so 20070229 is out of range; a time needs six digits, so T2400 is a
    // format error while T240000 is out of range.
    const auto error = Error(c.query);
    // Stops at the first query that unexpectedly parses, since the checks below dereference the
    // optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->first, c.message);
    EXPECT_EQ(error->second, c.position);
  }
}

// Values that parse though they look odd include upper-case FALSE, a space after latitude:, a
// relative Week with a capital, and -any: placed before notebook:.
TEST_F(QueryParserTest, AcceptedValuesThatLookOdd) {
  for (std::u16string_view query :
       {u"todo:FALSE todo:* attachment:true", u"latitude:* latitude:-33.5", u"id:123",
        u"latitude: 5", u"created:Week-2", u"encryption:", u"-any: notebook:Work"}) {
    SCOPED_TRACE(Utf16ToUtf8(query));
    // gtest evaluates the streamed message only when the expectation fails, which is exactly when
    // Error() holds a value, so the optional is never read empty.
    EXPECT_FALSE(Error(query).has_value()) << Error(query)->first;
  }
}

TEST_F(QueryParserTest, NotebookModeAndOrder) {
  QueryState state;
  // Qualifier names ignore case, and notebook: may precede any:. The negated tag becomes the only
  // expression and paris the only item.
  ParseQuery(db(), u"NOTEBOOK:work any: -tag:draft paris", 0, state);
  EXPECT_EQ(state.notebook_name, u"work");
  EXPECT_EQ(state.notebook_uid, work_book_);
  EXPECT_TRUE(state.any_mode);
  ASSERT_EQ(state.items.size(), 1u);
  ASSERT_EQ(state.expressions.size(), 1u);
  EXPECT_TRUE(state.expressions[0]->negated());
  EXPECT_EQ(state.expressions[0]->kind(), kQualifierTag);

  // Clear resets the state so the second parse starts from nothing.
  state.Clear();
  ParseQuery(db(), u"notebook:\"My  Book\" -any:", 0, state);
  // The notebook name keeps its double space, unlike tag phrases, which are collapsed.
  EXPECT_EQ(state.notebook_name, u"My  Book");
  EXPECT_EQ(state.notebook_uid, my_book_);
  // "-any:" turns any mode off instead of on.
  EXPECT_FALSE(state.any_mode);
}

TEST_F(QueryParserTest, IdsByUidAndBothGuidForms) {
  Guid guid;
  {
    CTran tran(db());
    CItem* tag = tran.GetItem(draft_);
    ASSERT_NE(tag, nullptr);
    // Gives the draft tag a known Guid and commits, so the parser's lookup can find it.
    guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_TRUE(tran.SetGuid(*tag, guid));
    ASSERT_TRUE(tran.Commit());
  }
  const std::string id = "Id:" + std::to_string(draft_);
  // The braced form with hyphens and the bracketed form with the last sixteen digits run together,
  // in either letter case, resolve to the same uid.
  EXPECT_EQ(Parsed(u"id:{12345678-9ABC-DEF0-0102-030405060708}"), std::vector{id});
  EXPECT_EQ(Parsed(u"id:[12345678-9abc-def0-0102030405060708]"), std::vector{id});
}

TEST_F(QueryParserTest, DescriptionsOfExpressions) {
  struct Case {
    std::u16string_view query;
    std::u16string_view description;
  } const cases[] = {
      {u"tag:work*", u"tagged with work*"},
      {u"-tag:\"A B\"", u"not tagged with \"a b\""},
      {u"intitle:x", u"intitle:x"},
      {u"-intitle:x", u"not intitle:x"},
      {u"source:mail", u"with source from mail"},
      {u"-source:mail", u"without source from mail"},
      {u"sourceUrl:x", u"clipped from x"},
      {u"-sourceUrl:x", u"not clipped from x"},
      {u"fileName:a.pdf", u"with attached file a.pdf"},
      {u"-fileName:a.pdf", u"without attached file a.pdf"},
      {u"sourceApplication:x", u"from application x"},
      {u"-sourceApplication:x", u"not from application x"},
      {u"author:x", u"author:x"},
      {u"-author:x", u"not author:x"},
      {u"recoType:*", u"recotype:*"},
      {u"-recoType:x", u"not recotype:x"},
      {u"resource:image/*", u"containing images"},
      {u"resource:AUDIO/*", u"containing audio"},
      {u"-resource:application/vnd.scrivora.ink", u"not containing ink"},
      {u"resource:application/pdf", u"containing application/pdf"},
      {u"created:day", u"created since today"},
      {u"created:DAY-1", u"created since yesterday"},
      {u"-created:week", u"created before this week"},
      {u"updated:week-1", u"modified since last week"},
      {u"-updated:month", u"modified before this month"},
      {u"subjectDate:month-1", u"subject dated since last month"},
      {u"subjectDate:year", u"subject dated since this year"},
      {u"created:year-1", u"created since last year"},
      {u"created:day-2", u"created since day-2"},
      {u"created:20080101", u"created since 20080101"},
      {u"todo:false", u"containing unfinished to-do items"},
      {u"todo:true", u"containing finished to-do items"},
      {u"-todo:*", u"not containing any to-do items"},
      {u"latitude:10", u"latitude above 10.000000"},
      {u"-longitude:-1.5", u"longitude below -1.500000"},
      {u"altitude:*", u"altitude above *"},
      {u"encryption:", u"with encryption"},
      {u"-encryption:*", u"without encryption"},
      {u"attachment:false", u"containing non-premium attachments"},
      {u"-attachment:false", u"not containing non-premium attachments"},
      {u"attachment:true", u"containing premium attachment"},
      {u"-attachment:true", u"not containing premium attachment"},
      {u"attachment:*", u"containing attachments"},
      {u"-attachment:*", u"not containing attachments"},
      {u"id:5", u""},
  };
  // Negation changes the wording by kind ("not", "without", "before", "below"). day, day-1, week,
  // week-1, month, month-1, year and year-1 get words, while other relative values such as day-2
  // are shown raw. Floats print with six decimals and an id gives an empty description.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    EXPECT_EQ(Utf16ToUtf8(Describe(c.query)), Utf16ToUtf8(c.description));
  }
}

TEST_F(QueryParserTest, KindsOfExpressions) {
  struct Case {
    std::u16string_view query;
    uint32_t kind;
  } const cases[] = {
      {u"tag:", 2},
      {u"intitle:", 3},
      {u"created:day", 4},
      {u"updated:day", 5},
      {u"resource:", 7},
      {u"subjectdate:day", 8},
      {u"latitude:*", 13},
      {u"longitude:*", 14},
      {u"altitude:*", 15},
      {u"author:", 16},
      {u"source:", 17},
      {u"sourceurl:", 18},
      {u"sourceapplication:", 19},
      {u"recotype:", 20},
      {u"filename:", 21},
      {u"attachment:*", 22},
      {u"todo:*", 23},
      {u"encryption:", 24},
      {u"id:1", 25},
  };
  // Each qualifier maps to a fixed kind number, whatever its value or letter case.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.query));
    QueryState state;
    ParseQuery(db(), c.query, 0, state);
    ASSERT_EQ(state.expressions.size(), 1u);
    EXPECT_EQ(state.expressions[0]->kind(), c.kind);
  }
  // notebook:, any: and 27 have no expression, while active gets one of kind 0, though the parser
  // reports it as not implemented.
  EXPECT_EQ(CreateExpression(db(), kQualifierNotebook), nullptr);
  EXPECT_EQ(CreateExpression(db(), kQualifierAny), nullptr);
  EXPECT_EQ(CreateExpression(db(), 27), nullptr);
  EXPECT_EQ(CreateExpression(db(), kQualifierActive)->kind(), 0u);
}

// Dates: absolute ones in local time unless marked UTC, relative ones from
// the start of the local day of the clock.
TEST_F(QueryParserTest, DatesThroughTheZoneRules) {
  // Under EST+5, local noon bounds at 17:00 UTC, while a trailing Z takes the time as UTC.
  // Relative values count back from the start of the local day of the clock; for kSearchNow that
  // is 2008/03/12 in UTC. The week starts on Sunday 03/09, and day-12 crosses the leap day to
  // 02/29. Huge counts stop at 0001/01/01. In NST+3:30 the local day starts at 03/11 00:00, which
  // is 03:30 UTC.
  struct Case {
    const char* zone;
    int64_t now;
    std::u16string_view value;
    std::string bound;  // UTC
  } const cases[] = {
      {"EST+5", kSearchNow, u"20080101T120000", "2008/01/01 17:00:00"},
      {"EST+5", kSearchNow, u"20080101T120000Z", "2008/01/01 12:00:00"},
      {"UTC0", kSearchNow, u"day", "2008/03/12 00:00:00"},
      {"UTC0", kSearchNow, u"day-1", "2008/03/11 00:00:00"},
      {"UTC0", kSearchNow, u"day-12", "2008/02/29 00:00:00"},
      {"UTC0", kSearchNow, u"week", "2008/03/09 00:00:00"},
      {"UTC0", kSearchNow, u"Week-2", "2008/02/24 00:00:00"},
      {"UTC0", kSearchNow, u"month", "2008/03/01 00:00:00"},
      {"UTC0", kSearchNow, u"MONTH-3", "2007/12/01 00:00:00"},
      {"UTC0", kSearchNow, u"month-14", "2007/01/01 00:00:00"},
      {"UTC0", kSearchNow, u"year", "2008/01/01 00:00:00"},
      {"UTC0", kSearchNow, u"year-1", "2007/01/01 00:00:00"},
      {"UTC0", kSearchNow, u"year-99999999999", "0001/01/01 00:00:00"},
      {"UTC0", kSearchNow, u"day-99999999999", "0001/01/01 00:00:00"},
      // 02:00 UTC is 22:30 of the day before in Newfoundland.
      {"NST+3:30", 1205287200000, u"day", "2008/03/11 03:30:00"},
      {"NST+3:30", 1205287200000, u"week", "2008/03/09 03:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << Utf16ToUtf8(c.value));
    ScopedTimeZone zone(c.zone);
    // The zone and the clock are both set before parsing, since the bound depends on both.
    platform::ScopedClock clock([&] { return c.now; });
    const std::vector<std::string> parsed = Parsed(u"created:" + std::u16string(c.value));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0], "Created:" + c.bound);
  }
}

}  // namespace
}  // namespace scrivora::test
