/*
 * Pins down the SRML tables the sanitiser reads. It covers exact-name element lookup, child lists
 * that must mirror each content model's text, the set of empty elements, the parent-child rule,
 * attribute records with their defaults, value recoveries, and the discarded and
 * removed-when-empty name lists. DefaultsAndRepairsAreConsistent checks every attribute record,
 * shared and per element, so a record breaking one of those rules fails there.
 */
#include "content/srml_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace scrivora::srml {
namespace {

std::string Narrow(std::u16string_view text) {
  return Utf16ToUtf8(text);
}

// The element names a content model's text mentions, in order of first
// occurrence (keywords starting with `#` and EMPTY are not names).
std::vector<std::u16string_view> NamesInModel(std::u16string_view model) {
  // Words are cut at the model's punctuation. A word starting with '#' keeps its '#' and is
  // skipped as a keyword. For "(#PCDATA|b)*": '(' gives an empty word, "#PCDATA" is skipped, '|'
  // is empty, "b" is kept, and ")*" adds nothing, which yields {b}.
  std::vector<std::u16string_view> names;
  size_t i = 0;
  while (i < model.size()) {
    const bool keyword = model[i] == u'#';
    size_t j = i + (keyword ? 1 : 0);
    while (j < model.size() &&
           (std::u16string_view(u"()|,*+?").find(model[j]) == std::u16string_view::npos)) {
      ++j;
    }
    const std::u16string_view word = model.substr(i, j - i);
    if (!word.empty() && !keyword && word != u"EMPTY" &&
        std::find(names.begin(), names.end(), word) == names.end()) {
      names.push_back(word);
    }
    // When j stopped on a punctuation mark at i, max still advances the scan by one.
    i = std::max(j, i + 1);
  }
  return names;
}

TEST(SrmlTablesTest, EveryElementIsFoundByItsExactNameOnly) {
  // The table holds exactly 64 elements.
  ASSERT_EQ(Elements().size(), 64u);
  for (const Element& e : Elements()) {
    SCOPED_TRACE(Narrow(e.name));
    EXPECT_EQ(FindElement(e.name), &e);
    std::u16string upper(e.name);
    // Upper-cases ASCII letters only; the variant must not be found, so lookup is case-sensitive.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
    // Skipped when the name has no lower-case letter, since the variant would then be the name
    // itself.
    if (upper != e.name) {
      EXPECT_EQ(FindElement(upper), nullptr);
    }
  }
  // The empty name, HTML names outside SRML, a bare prefix, a longer name and a trailing space are
  // all refused.
  for (std::u16string_view name : {u"", u"body", u"html", u"sr-", u"sr-notes", u"h7", u"a "}) {
    EXPECT_EQ(FindElement(name), nullptr) << Narrow(name);
  }
}

// The children lists are the data the sanitiser's nesting test reads; each
// must name exactly the elements its model text names.
TEST(SrmlTablesTest, AllowedChildrenAreTheNamesOfTheContentModel) {
  for (const Element& e : Elements()) {
    SCOPED_TRACE(Narrow(e.name));
    // Every element is expected to have a model here. Its children must equal the model's names in
    // order of first mention, not merely as a set.
    const std::vector<std::u16string_view> expected = NamesInModel(e.model->text);
    EXPECT_EQ(std::vector<std::u16string_view>(e.model->children.begin(), e.model->children.end()),
              expected);
    for (std::u16string_view child : e.model->children) {
      // Each allowed child must itself be a table element.
      EXPECT_NE(FindElement(child), nullptr) << Narrow(child);
    }
    // The Empty kind goes exactly with the model text EMPTY.
    EXPECT_EQ(e.kind == ElementKind::Empty, e.model->text == u"EMPTY");
  }
}

TEST(SrmlTablesTest, EmptyElements) {
  std::set<std::u16string_view> empty;
  for (const Element& e : Elements()) {
    if (e.kind == ElementKind::Empty) empty.insert(e.name);
  }
  // Exactly these seven elements are empty.
  EXPECT_EQ(empty, (std::set<std::u16string_view>{u"area", u"br", u"col", u"hr", u"img",
                                                  u"sr-media", u"sr-todo"}));
  EXPECT_EQ(FindElement(u"sr-crypt")->kind, ElementKind::Mixed);
  EXPECT_EQ(FindElement(u"table")->kind, ElementKind::ElementContent);
}

TEST(SrmlTablesTest, AllowedChildTest) {
  struct Case {
    std::u16string_view parent, child;
    bool allowed;
  };
  // A parent outside the table (body) is refused, as are a inside a and block elements such as div
  // or p inside b or span.
  const Case cases[] = {
      {u"sr-note", u"div", true}, {u"sr-note", u"sr-media", true},
      {u"b", u"div", false},      {u"b", u"sr-todo", true},
      {u"a", u"a", false},        {u"a", u"img", true},
      {u"table", u"tr", true},    {u"table", u"td", false},
      {u"tr", u"td", true},       {u"ul", u"li", true},
      {u"ul", u"p", false},       {u"map", u"area", true},
      {u"pre", u"img", false},    {u"pre", u"b", true},
      {u"address", u"p", true},   {u"address", u"div", false},
      {u"sr-crypt", u"b", false}, {u"p", u"script", false},
      {u"body", u"p", false},     {u"td", u"table", true},
      {u"dl", u"dd", true},       {u"colgroup", u"col", true},
      {u"li", u"ul", true},       {u"span", u"p", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedChild(c.parent, c.child), c.allowed)
        << Narrow(c.parent) << " > " << Narrow(c.child);
  }
}

// What every record must satisfy for the sanitiser to repair values with it.
TEST(SrmlTablesTest, DefaultsAndRepairsAreConsistent) {
  // A default value exists exactly for the Default and Fixed kinds, and listed values exist
  // exactly for enumerations. An enumerated default must be one of the listed values. A recovery
  // belongs only to an enumeration and only to a value not already allowed, and a rename must land
  // on an allowed value.
  auto check = [](const Attribute& a) {
    SCOPED_TRACE(Narrow(a.name));
    const bool has_value =
        a.default_kind == DefaultKind::Default || a.default_kind == DefaultKind::Fixed;
    EXPECT_EQ(has_value, !a.default_value.empty());
    EXPECT_EQ(a.type == AttrType::Enumeration, !a.values.empty());
    if (a.type == AttrType::Enumeration && has_value) {
      EXPECT_TRUE(IsEnumerated(a, a.default_value));
    }
    for (const Recovery& r : a.recovery) {
      EXPECT_EQ(a.type, AttrType::Enumeration);
      EXPECT_FALSE(IsEnumerated(a, r.value)) << Narrow(r.value);
      if (r.action == Recovery::Action::Rename) {
        EXPECT_TRUE(IsEnumerated(a, r.replacement));
      }
    }
  };
  // Shared records are checked once, then each element's own records.
  for (const Attribute& a : StandardAttributes()) check(a);
  for (const Element& e : Elements()) {
    SCOPED_TRACE(Narrow(e.name));
    for (const Attribute& a : e.attributes) check(a);
  }
}

// Unset case fields mean a CData, Optional record with no default value. Declared false means
// FindAttribute must return null.
TEST(SrmlTablesTest, AttributeRecords) {
  struct Case {
    std::u16string_view element, attribute;
    bool declared;
    AttrType type = AttrType::CData;
    DefaultKind kind = DefaultKind::Optional;
    std::u16string_view value = {};
  };
  using T = AttrType;
  using D = DefaultKind;
  const Case cases[] = {
      {u"bdo", u"dir", true, T::Enumeration, D::Required},
      {u"p", u"dir", true, T::Enumeration, D::Optional},
      {u"sr-media", u"hash", true, T::CData, D::Required},
      {u"sr-media", u"type", true, T::CData, D::Required},
      {u"sr-media", u"lang", true, T::NmToken},
      {u"img", u"src", true, T::CData, D::Required},
      {u"br", u"title", true},
      {u"br", u"clear", true, T::Enumeration, D::Default, u"none"},
      {u"br", u"lang", false},
      {u"br", u"dir", false},
      {u"sr-todo", u"checked", true, T::Enumeration, D::Default, u"false"},
      {u"sr-todo", u"title", false},
      {u"sr-crypt", u"title", false},
      {u"sr-crypt", u"cipher", true, T::CData, D::Default, u"RC2"},
      {u"sr-crypt", u"length", true, T::CData, D::Default, u"64"},
      {u"pre", u"xml:space", true, T::Enumeration, D::Fixed, u"preserve"},
      {u"ul", u"type", true, T::Enumeration},
      {u"ol", u"type", true, T::CData},
      {u"li", u"type", true, T::CData},
      {u"table", u"bgcolor", true},
      {u"table", u"height", false},
      {u"td", u"width", true},
      {u"td", u"height", true},
      {u"th", u"height", true},
      {u"td", u"rowspan", true, T::CData, D::Default, u"1"},
      {u"a", u"shape", true, T::Enumeration, D::Default, u"rect"},
      {u"a", u"name", true, T::NmToken},
      {u"map", u"name", true, T::CData},
      {u"a", u"xml:lang", true, T::NmToken},
      {u"a", u"Href", false},
      {u"span", u"style", false},
      {u"body", u"title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.element) + " " + Narrow(c.attribute));
    const Attribute* a = FindAttribute(c.element, c.attribute);
    ASSERT_EQ(a != nullptr, c.declared);
    if (!a) continue;
    EXPECT_EQ(a->name, c.attribute);
    EXPECT_EQ(a->type, c.type);
    EXPECT_EQ(a->default_kind, c.kind);
    EXPECT_EQ(a->default_value, c.value);
  }
  // Enumerated values match case-sensitively.
  const Attribute* type = FindAttribute(u"ul", u"type");
  EXPECT_TRUE(IsEnumerated(*type, u"square"));
  EXPECT_FALSE(IsEnumerated(*type, u"Square"));
  EXPECT_FALSE(IsEnumerated(*type, u"1"));
}

// Recoveries are kept per element and attribute and match the bad value exactly. th's valign has
// no entry for center while tr's and col's do, and ABSMIDDLE finds nothing where absmiddle is
// renamed.
TEST(SrmlTablesTest, RecoveryActions) {
  struct Case {
    std::u16string_view element, attribute, value;
    bool found;
    Recovery::Action action = Recovery::Action::Rename;
    std::u16string_view replacement = {};
  };
  using A = Recovery::Action;
  const Case cases[] = {
      {u"sr-media", u"align", u"absmiddle", true, A::Rename, u"middle"},
      {u"img", u"align", u"absbottom", true, A::Rename, u"bottom"},
      {u"table", u"align", u"justify", true, A::Remove},
      {u"hr", u"align", u"justify", true, A::Remove},
      {u"td", u"nowrap", u"yes", true, A::Rename, u"nowrap"},
      {u"th", u"nowrap", u"yes", true, A::Rename, u"nowrap"},
      {u"tr", u"valign", u"center", true, A::Rename, u"middle"},
      {u"col", u"valign", u"center", true, A::Rename, u"middle"},
      {u"th", u"valign", u"center", false},
      {u"div", u"align", u"middle", true, A::Rename, u"center"},
      {u"h6", u"align", u"middle", true, A::Rename, u"center"},
      {u"hr", u"noshade", u"true", true, A::Rename, u"noshade"},
      {u"caption", u"align", u"middle", false},
      {u"td", u"align", u"middle", false},
      {u"img", u"align", u"ABSMIDDLE", false},
      {u"div", u"align", u"justify", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.element) + " " + Narrow(c.attribute) + "=" + Narrow(c.value));
    const Attribute* a = FindAttribute(c.element, c.attribute);
    ASSERT_NE(a, nullptr);
    const Recovery* r = FindRecovery(*a, c.value);
    ASSERT_EQ(r != nullptr, c.found);
    if (!r) continue;
    EXPECT_EQ(r->action, c.action);
    EXPECT_EQ(r->replacement, c.replacement);
  }
}

TEST(SrmlTablesTest, DiscardedAndRemovedWhenEmptyElements) {
  // Fifteen discarded names, none of which is an SRML element.
  EXPECT_EQ(DiscardedElements().size(), 15u);
  for (std::u16string_view name : DiscardedElements()) {
    EXPECT_TRUE(IsDiscardedElement(name));
    EXPECT_EQ(FindElement(name), nullptr) << Narrow(name);
  }
  for (std::u16string_view name : {u"script", u"style", u"title", u"button", u"textarea"}) {
    EXPECT_TRUE(IsDiscardedElement(name)) << Narrow(name);
  }
  // Case matters, and names such as frame, body and p are not discarded.
  for (std::u16string_view name : {u"Script", u"body", u"p", u"frame"}) {
    EXPECT_FALSE(IsDiscardedElement(name)) << Narrow(name);
  }

  // Nine removed-when-empty names, each an element-content element of the table.
  EXPECT_EQ(RemovedWhenEmptyElements().size(), 9u);
  for (std::u16string_view name : RemovedWhenEmptyElements()) {
    ASSERT_NE(FindElement(name), nullptr) << Narrow(name);
    EXPECT_EQ(FindElement(name)->kind, ElementKind::ElementContent) << Narrow(name);
    EXPECT_TRUE(IsRemovedWhenEmpty(name));
  }
  // Elements such as td, li and div are kept even when empty.
  for (std::u16string_view name : {u"td", u"li", u"colgroup", u"address", u"div"}) {
    EXPECT_FALSE(IsRemovedWhenEmpty(name)) << Narrow(name);
  }
}

}  // namespace
}  // namespace scrivora::srml
