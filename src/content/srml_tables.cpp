/*
 * Holds the SRML tables as constant data, built at compile time. Attribute lists are built by
 * small constructors and point at enumeration arrays and repair tables. Each content model's
 * child-name list is read from its own DTD text at compile time, and the element table points at
 * both models and attribute lists. Static assertions pin the table sizes and check that the
 * element table and every attribute list are strictly sorted by name, which the binary searches in
 * FindElement and FindIn rely on. Enumerations, repairs and the sanitiser's name lists are
 * searched linearly, and every returned pointer or span refers to this static data.
 */
#include "content/srml_tables.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace scrivora::srml {
namespace {

using Names = std::span<const std::u16string_view>;
using Recoveries = std::span<const Recovery>;
using D = DefaultKind;
using K = ElementKind;

// --- Attribute builders ---

constexpr Attribute Text(std::u16string_view name) {
  // Fields follow Attribute's order: name, type, enumeration values, default kind, default value,
  // repairs. An empty span means no enumeration or no repairs.
  return {name, AttrType::CData, {}, D::Optional, {}, {}};
}
constexpr Attribute TextRequired(std::u16string_view name) {
  return {name, AttrType::CData, {}, D::Required, {}, {}};
}
constexpr Attribute TextDefault(std::u16string_view name, std::u16string_view value) {
  return {name, AttrType::CData, {}, D::Default, value, {}};
}
constexpr Attribute Token(std::u16string_view name) {
  return {name, AttrType::NmToken, {}, D::Optional, {}, {}};
}
// With two arguments or a repair span, overload resolution picks this form: an optional
// enumeration whose out-of-range values may be repaired.
constexpr Attribute Choice(std::u16string_view name, Names values, Recoveries recovery = {}) {
  return {name, AttrType::Enumeration, values, D::Optional, {}, recovery};
}
// Chosen only when a DefaultKind is passed. This form always has an empty repair span, so none of
// the attributes built with it carries repairs, e.g. `shape` with its "rect" default.
constexpr Attribute Choice(std::u16string_view name, Names values, DefaultKind kind,
                           std::u16string_view value = {}) {
  return {name, AttrType::Enumeration, values, kind, value, {}};
}

// --- Enumerations ---

constexpr std::u16string_view kDir[] = {u"ltr", u"rtl"};
constexpr std::u16string_view kShape[] = {u"rect", u"circle", u"poly", u"default"};
constexpr std::u16string_view kNoHref[] = {u"nohref"};
constexpr std::u16string_view kClear[] = {u"left", u"all", u"right", u"none"};
constexpr std::u16string_view kCaptionAlign[] = {u"top", u"bottom", u"left", u"right"};
constexpr std::u16string_view kBlockAlign[] = {u"left", u"center", u"right", u"justify"};
constexpr std::u16string_view kRuleAlign[] = {u"left", u"center", u"right"};
constexpr std::u16string_view kCellAlign[] = {u"left", u"center", u"right", u"justify", u"char"};
constexpr std::u16string_view kCellVAlign[] = {u"top", u"middle", u"bottom", u"baseline"};
constexpr std::u16string_view kImageAlign[] = {u"top", u"middle", u"bottom", u"left", u"right"};
constexpr std::u16string_view kCompact[] = {u"compact"};
constexpr std::u16string_view kNoShade[] = {u"noshade"};
constexpr std::u16string_view kIsMap[] = {u"ismap"};
constexpr std::u16string_view kNoWrap[] = {u"nowrap"};
constexpr std::u16string_view kBoolean[] = {u"true", u"false"};
constexpr std::u16string_view kPreserve[] = {u"preserve"};
constexpr std::u16string_view kBulletType[] = {u"disc", u"square", u"circle"};

// --- Recovery actions ---

using A = Recovery::Action;
// FindRecovery matches `value` exactly and takes the first entry. On img or sr-media,
// align="absmiddle" becomes "middle", a value kImageAlign accepts.
constexpr Recovery kImageAlignFix[] = {{A::Rename, u"absmiddle", u"middle"},
                                       {A::Rename, u"absbottom", u"bottom"}};
// A removal has no replacement: the attribute is dropped. It serves hr and table, whose kRuleAlign
// has no "justify" although kBlockAlign does.
constexpr Recovery kDropJustify[] = {{A::Remove, u"justify", {}}};
constexpr Recovery kNoWrapFix[] = {{A::Rename, u"yes", u"nowrap"}};
constexpr Recovery kVAlignFix[] = {{A::Rename, u"center", u"middle"}};
constexpr Recovery kBlockAlignFix[] = {{A::Rename, u"middle", u"center"}};
// noshade="true" becomes "noshade", the one value the enumeration allows.
constexpr Recovery kNoShadeFix[] = {{A::Rename, u"true", u"noshade"}};

// --- Attribute lists, each sorted by name ---

constexpr Attribute kStandard[] = {Choice(u"dir", kDir), Token(u"lang"), Text(u"title"),
                                   Token(u"xml:lang")};

constexpr Attribute kAnchor[] = {
    Text(u"accesskey"), Text(u"charset"),   Text(u"coords"),
    Text(u"href"),      Token(u"hreflang"), Token(u"name"),
    Text(u"rel"),       Text(u"rev"),       Choice(u"shape", kShape, D::Default, u"rect"),
    Text(u"tabindex"),  Token(u"target"),   Text(u"type")};
constexpr Attribute kArea[] = {Text(u"accesskey"),
                               Text(u"alt"),
                               Text(u"coords"),
                               Text(u"href"),
                               Choice(u"nohref", kNoHref),
                               Choice(u"shape", kShape, D::Default, u"rect"),
                               Text(u"tabindex"),
                               Token(u"target")};
// bdo is listed without the standard set, so it repeats lang, title and xml:lang itself, and
// FindAttribute yields this required `dir` rather than an optional one.
constexpr Attribute kBdo[] = {Choice(u"dir", kDir, D::Required), Token(u"lang"), Text(u"title"),
                              Token(u"xml:lang")};
// br also lacks the standard set, so `title` here is its only standard-looking attribute.
constexpr Attribute kBreak[] = {Choice(u"clear", kClear, D::Default, u"none"), Text(u"title")};
constexpr Attribute kQuote[] = {Text(u"cite")};
constexpr Attribute kCaption[] = {Choice(u"align", kCaptionAlign)};
// Shared by col and colgroup; `span` defaults to "1", and valign="center" is repaired to "middle".
constexpr Attribute kColumn[] = {Choice(u"align", kCellAlign),
                                 Text(u"char"),
                                 Text(u"charoff"),
                                 TextDefault(u"span", u"1"),
                                 Choice(u"valign", kCellVAlign, kVAlignFix),
                                 Text(u"width")};
constexpr Attribute kEdit[] = {Text(u"cite"), Text(u"datetime")};
constexpr Attribute kBlock[] = {Choice(u"align", kBlockAlign, kBlockAlignFix)};
constexpr Attribute kDefinitionList[] = {Choice(u"compact", kCompact)};
// sr-crypt has no standard set; a missing cipher or length takes "RC2" or "64".
constexpr Attribute kCrypt[] = {TextDefault(u"cipher", u"RC2"), Text(u"hint"),
                                TextDefault(u"length", u"64")};
// `hash` and `type` are required; `type` is what MediaTypeSummary classifies.
constexpr Attribute kMedia[] = {Choice(u"align", kImageAlign, kImageAlignFix),
                                Text(u"alt"),
                                Text(u"border"),
                                TextRequired(u"hash"),
                                Text(u"height"),
                                Text(u"hspace"),
                                Text(u"longdesc"),
                                TextRequired(u"type"),
                                Text(u"usemap"),
                                Text(u"vspace"),
                                Text(u"width")};
constexpr Attribute kNote[] = {Text(u"bgcolor"), Text(u"text")};
constexpr Attribute kTodo[] = {Choice(u"checked", kBoolean, D::Default, u"false")};
constexpr Attribute kFont[] = {Text(u"color"), Text(u"face"), Text(u"size")};
constexpr Attribute kRule[] = {Choice(u"align", kRuleAlign, kDropJustify),
                               Choice(u"noshade", kNoShade, kNoShadeFix), Text(u"size"),
                               Text(u"width")};
constexpr Attribute kImage[] = {Choice(u"align", kImageAlign, kImageAlignFix),
                                Text(u"alt"),
                                Text(u"border"),
                                Text(u"height"),
                                Text(u"hspace"),
                                Choice(u"ismap", kIsMap),
                                Text(u"longdesc"),
                                Token(u"name"),
                                TextRequired(u"src"),
                                Text(u"usemap"),
                                Text(u"vspace"),
                                Text(u"width")};
constexpr Attribute kListItem[] = {Text(u"type"), Text(u"value")};
constexpr Attribute kMap[] = {Text(u"name")};
constexpr Attribute kOrderedList[] = {Choice(u"compact", kCompact), Text(u"start"), Text(u"type")};
// xml:space is Fixed: its only allowed value is also its fixed value, "preserve".
constexpr Attribute kPre[] = {Text(u"width"),
                              Choice(u"xml:space", kPreserve, D::Fixed, u"preserve")};
constexpr Attribute kTable[] = {Choice(u"align", kRuleAlign, kDropJustify),
                                Text(u"bgcolor"),
                                Text(u"border"),
                                Text(u"cellpadding"),
                                Text(u"cellspacing"),
                                Text(u"summary"),
                                Text(u"width")};
constexpr Attribute kRowGroup[] = {Choice(u"align", kCellAlign), Text(u"char"), Text(u"charoff"),
                                   Choice(u"valign", kCellVAlign, kVAlignFix)};
constexpr Attribute kDataCell[] = {Text(u"abbr"),
                                   Choice(u"align", kCellAlign),
                                   Text(u"bgcolor"),
                                   Text(u"char"),
                                   Text(u"charoff"),
                                   TextDefault(u"colspan", u"1"),
                                   Text(u"height"),
                                   Choice(u"nowrap", kNoWrap, kNoWrapFix),
                                   TextDefault(u"rowspan", u"1"),
                                   Choice(u"valign", kCellVAlign, kVAlignFix),
                                   Text(u"width")};
// A header cell repairs `nowrap` but not `valign`.
constexpr Attribute kHeaderCell[] = {Text(u"abbr"),
                                     Choice(u"align", kCellAlign),
                                     Text(u"bgcolor"),
                                     Text(u"char"),
                                     Text(u"charoff"),
                                     TextDefault(u"colspan", u"1"),
                                     Text(u"height"),
                                     Choice(u"nowrap", kNoWrap, kNoWrapFix),
                                     TextDefault(u"rowspan", u"1"),
                                     Choice(u"valign", kCellVAlign),
                                     Text(u"width")};
constexpr Attribute kRow[] = {Choice(u"align", kCellAlign), Text(u"bgcolor"), Text(u"char"),
                              Text(u"charoff"), Choice(u"valign", kCellVAlign, kVAlignFix)};
constexpr Attribute kBulletList[] = {Choice(u"compact", kCompact), Choice(u"type", kBulletType)};

// --- Content models: the DTD text and the names that occur in it ---

// A model's DTD text as a template argument: the names it holds are read
// from the text at compile time, so the two cannot disagree.
template <size_t N>
struct ModelText {
  // A structural literal type, so it can be a template argument. It copies all N units, the
  // terminating NUL included; view() drops the NUL, e.g. u"EMPTY" has N = 6 and a view of length
  // 5.
  constexpr ModelText(const char16_t (&text)[N]) { std::ranges::copy(text, units); }  // NOLINT
  constexpr std::u16string_view view() const { return {units, N - 1}; }
  char16_t units[N] = {};
};

// The element names of a model text, each once, in the order they first
// occur; #PCDATA and EMPTY are keywords, not names. Room for more names than
// the longest model holds: a model with more does not compile.
struct ModelNameList {
  std::array<std::u16string_view, 64> names;
  size_t size = 0;
};
// Worked trace for "(dt|dd)+": '(' gives an empty word, then "dt", '|', "dd", ')' and '+' (empty
// words), so the result is {dt, dd}. Nested groups such as kM6's "(ins|del)" flatten because
// parentheses are separators too.
constexpr ModelNameList ReadModelNames(std::u16string_view text) {
  constexpr std::u16string_view kSeparators = u"()|,*+?";
  ModelNameList list;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && kSeparators.find(text[end]) == std::u16string_view::npos) ++end;
    const std::u16string_view word = text.substr(i, end - i);
    // When i sits on a separator, end == i and the word is empty; the max still advances i by one.
    // After a word, i lands on the following separator, which the next pass skips.
    i = std::max(end, i + 1);
    // "#PCDATA" is dropped by its leading '#'. Spaces are not separators, and none of the model
    // texts holds one.
    if (word.empty() || word.starts_with(u'#') || word == u"EMPTY") continue;
    const auto known = list.names.begin() + static_cast<std::ptrdiff_t>(list.size);
    // Only the names found so far are searched, so a name repeated in a model is kept once, at its
    // first position.
    if (std::find(list.names.begin(), known, word) == known) list.names[list.size++] = word;
  }
  return list;
}

// Run during constant evaluation: kRead is constexpr, so its size can size an exact array, and
// ContentModel::children spans precisely the names read. Each distinct text instantiates one
// variable, so equal texts share storage.
template <ModelText kText>
constexpr auto kModelNames = [] {
  constexpr ModelNameList kRead = ReadModelNames(kText.view());
  std::array<std::u16string_view, kRead.size> names;
  std::copy_n(kRead.names.begin(), kRead.size, names.begin());
  return names;
}();

template <ModelText kText>
constexpr ContentModel kModel = {kText.view(), kModelNames<kText>};

// These are references to the variable-template instances; the element rows store their addresses,
// which stay valid for the whole program.
constexpr const ContentModel& kEmpty = kModel<u"EMPTY">;
constexpr const ContentModel& kM1 = kModel<
    u"(#PCDATA|a|br|span|bdo|img|map|sr-media|sr-crypt|sr-todo|tt|i|b|u|s|strike|big|small|font|"
    u"em|strong|dfn|code|q|samp|kbd|var|cite|abbr|acronym|sub|sup|ins|del)*">;
constexpr const ContentModel& kM2 = kModel<
    u"(#PCDATA|p|h1|h2|h3|h4|h5|h6|div|ul|ol|dl|pre|hr|blockquote|address|center|table|a|br|span|"
    u"bdo|img|map|sr-media|sr-crypt|sr-todo|tt|i|b|u|s|strike|big|small|font|em|strong|dfn|code|q|"
    u"samp|kbd|var|cite|abbr|acronym|sub|sup|ins|del)*">;
constexpr const ContentModel& kM3 = kModel<u"(tr+)">;
constexpr const ContentModel& kM4 = kModel<u"(li+)">;
constexpr const ContentModel& kM5 = kModel<
    u"(#PCDATA|br|span|bdo|img|map|sr-media|sr-crypt|sr-todo|tt|i|b|u|s|strike|big|small|font|em|"
    u"strong|dfn|code|q|samp|kbd|var|cite|abbr|acronym|sub|sup|ins|del)*">;
constexpr const ContentModel& kM6 = kModel<
    u"(#PCDATA|(a|br|span|bdo|img|map|sr-media|sr-crypt|sr-todo|tt|i|b|u|s|strike|big|small|font|"
    u"em|strong|dfn|code|q|samp|kbd|var|cite|abbr|acronym|sub|sup)|(ins|del)|p)*">;
constexpr const ContentModel& kM7 = kModel<u"(col*)">;
constexpr const ContentModel& kM8 = kModel<u"(dt|dd)+">;
// "(#PCDATA)" yields no names, so IsAllowedChild is false for every child of sr-crypt.
constexpr const ContentModel& kM9 = kModel<u"(#PCDATA)">;
constexpr const ContentModel& kM10 = kModel<
    u"(((p|h1|h2|h3|h4|h5|h6|div|ul|ol|dl|pre|hr|blockquote|address|center|table)|(ins|del))+|"
    u"area+)">;
constexpr const ContentModel& kM11 = kModel<
    u"(#PCDATA|a|br|span|bdo|tt|i|b|u|s|strike|em|strong|dfn|code|q|samp|kbd|var|cite|abbr|"
    u"acronym|ins|del)*">;
// Names read: caption, col, colgroup, thead, tfoot, tbody, tr. IsAllowedChild tests only
// membership, so the sequence, the '?' and the '+' in this text are not enforced through this
// table.
constexpr const ContentModel& kM12 =
    kModel<u"(caption?,(col*|colgroup*),thead?,tfoot?,(tbody+|tr+))">;
constexpr const ContentModel& kM13 = kModel<u"(th|td)+">;

// --- The elements, sorted by name ---

constexpr Element kElements[] = {
    {u"a", K::Mixed, &kM5, kAnchor, true},
    {u"abbr", K::Mixed, &kM1, {}, true},
    {u"acronym", K::Mixed, &kM1, {}, true},
    {u"address", K::ElementContent, &kM6, {}, true},
    {u"area", K::Empty, &kEmpty, kArea, true},
    {u"b", K::Mixed, &kM1, {}, true},
    {u"bdo", K::Mixed, &kM1, kBdo, false},
    {u"big", K::Mixed, &kM1, {}, true},
    {u"blockquote", K::Mixed, &kM2, kQuote, true},
    {u"br", K::Empty, &kEmpty, kBreak, false},
    {u"caption", K::Mixed, &kM1, kCaption, true},
    {u"center", K::Mixed, &kM2, {}, true},
    {u"cite", K::Mixed, &kM1, {}, true},
    {u"code", K::Mixed, &kM1, {}, true},
    {u"col", K::Empty, &kEmpty, kColumn, true},
    {u"colgroup", K::ElementContent, &kM7, kColumn, true},
    {u"dd", K::Mixed, &kM2, {}, true},
    {u"del", K::Mixed, &kM2, kEdit, true},
    {u"dfn", K::Mixed, &kM1, {}, true},
    {u"div", K::Mixed, &kM2, kBlock, true},
    {u"dl", K::ElementContent, &kM8, kDefinitionList, true},
    {u"dt", K::Mixed, &kM1, {}, true},
    {u"em", K::Mixed, &kM1, {}, true},
    {u"font", K::Mixed, &kM1, kFont, true},
    {u"h1", K::Mixed, &kM1, kBlock, true},
    {u"h2", K::Mixed, &kM1, kBlock, true},
    {u"h3", K::Mixed, &kM1, kBlock, true},
    {u"h4", K::Mixed, &kM1, kBlock, true},
    {u"h5", K::Mixed, &kM1, kBlock, true},
    {u"h6", K::Mixed, &kM1, kBlock, true},
    {u"hr", K::Empty, &kEmpty, kRule, true},
    {u"i", K::Mixed, &kM1, {}, true},
    {u"img", K::Empty, &kEmpty, kImage, true},
    {u"ins", K::Mixed, &kM2, kEdit, true},
    {u"kbd", K::Mixed, &kM1, {}, true},
    {u"li", K::Mixed, &kM2, kListItem, true},
    {u"map", K::ElementContent, &kM10, kMap, true},
    {u"ol", K::ElementContent, &kM4, kOrderedList, true},
    {u"p", K::Mixed, &kM1, kBlock, true},
    {u"pre", K::Mixed, &kM11, kPre, true},
    {u"q", K::Mixed, &kM1, kQuote, true},
    {u"s", K::Mixed, &kM1, {}, true},
    {u"samp", K::Mixed, &kM1, {}, true},
    {u"small", K::Mixed, &kM1, {}, true},
    {u"span", K::Mixed, &kM1, {}, true},
    {u"sr-crypt", K::Mixed, &kM9, kCrypt, false},
    {u"sr-media", K::Empty, &kEmpty, kMedia, true},
    {u"sr-note", K::Mixed, &kM2, kNote, true},
    {u"sr-todo", K::Empty, &kEmpty, kTodo, false},
    {u"strike", K::Mixed, &kM1, {}, true},
    {u"strong", K::Mixed, &kM1, {}, true},
    {u"sub", K::Mixed, &kM1, {}, true},
    {u"sup", K::Mixed, &kM1, {}, true},
    {u"table", K::ElementContent, &kM12, kTable, true},
    {u"tbody", K::ElementContent, &kM3, kRowGroup, true},
    {u"td", K::Mixed, &kM2, kDataCell, true},
    {u"tfoot", K::ElementContent, &kM3, kRowGroup, true},
    {u"th", K::Mixed, &kM2, kHeaderCell, true},
    {u"thead", K::ElementContent, &kM3, kRowGroup, true},
    {u"tr", K::ElementContent, &kM13, kRow, true},
    {u"tt", K::Mixed, &kM1, {}, true},
    {u"u", K::Mixed, &kM1, {}, true},
    {u"ul", K::ElementContent, &kM4, kBulletList, true},
    {u"var", K::Mixed, &kM1, {}, true},
};

// Matched exactly and case-sensitively, so "SCRIPT" is not found. None of these names is in
// kElements.
constexpr std::u16string_view kDiscarded[] = {
    u"title",  u"style", u"script", u"iframe",   u"dir",    u"menu",     u"object", u"param",
    u"applet", u"input", u"select", u"optgroup", u"option", u"textarea", u"button"};
constexpr std::u16string_view kRemovedWhenEmpty[] = {u"ul",    u"ol",    u"dl",    u"map", u"table",
                                                     u"thead", u"tfoot", u"tbody", u"tr"};

// --- Checks of the data ---

constexpr bool NamesSorted(std::span<const Attribute> list) {
  // Sorted with no equal neighbours means strictly increasing names, so lower_bound finds the only
  // record with a name. Ordering is by UTF-16 code unit: "h6" sorts before "hr", and "s" before
  // "samp".
  return std::ranges::is_sorted(list, {}, &Attribute::name) &&
         std::ranges::adjacent_find(list, {}, &Attribute::name) == list.end();
}
// Checks the standard set, each element's own list, then the element table itself.
constexpr bool AllListsSorted() {
  if (!NamesSorted(kStandard)) return false;
  for (const Element& e : kElements) {
    if (!NamesSorted(e.attributes)) return false;
  }
  return std::ranges::is_sorted(kElements, {}, &Element::name) &&
         std::ranges::adjacent_find(kElements, {}, &Element::name) == std::end(kElements);
}
// Pins the table sizes, so adding or dropping a row fails to compile until the counts are updated.
static_assert(std::size(kElements) == 64);
static_assert(std::size(kDiscarded) == 15);
static_assert(std::size(kRemovedWhenEmpty) == 9);
static_assert(AllListsSorted(), "lookups search by name: keep every list sorted");

// lower_bound returns the first name not less than `name`, which may be another name or the end.
// For example, "id" in kAnchor lands on "name", so the equality test returns null.
const Attribute* FindIn(std::span<const Attribute> list, std::u16string_view name) {
  const auto it = std::ranges::lower_bound(list, name, {}, &Attribute::name);
  return it != list.end() && it->name == name ? &*it : nullptr;
}

bool Contains(Names names, std::u16string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::span<const Element> Elements() {
  return kElements;
}

std::span<const Attribute> StandardAttributes() {
  return kStandard;
}

// Binary search over kElements. An upper-case "A" sorts before every entry and fails the equality
// test, so the result is null.
const Element* FindElement(std::u16string_view name) {
  const auto it = std::ranges::lower_bound(kElements, name, {}, &Element::name);
  return it != std::end(kElements) && it->name == name ? &*it : nullptr;
}

// The element's own list is tried first, so its own declaration wins over a standard one of the
// same name. The standard set is consulted only when `standard_set` is true.
const Attribute* FindAttribute(const Element& element, std::u16string_view name) {
  if (const Attribute* own = FindIn(element.attributes, name)) return own;
  return element.standard_set ? FindIn(kStandard, name) : nullptr;
}

const Attribute* FindAttribute(std::u16string_view element, std::u16string_view name) {
  const Element* record = FindElement(element);
  return record ? FindAttribute(*record, name) : nullptr;
}

// Both names must be SRML elements. The test is then plain membership in the parent's model names,
// with no check of order or count, e.g. any number of caption children pass for table.
bool IsAllowedChild(std::u16string_view parent, std::u16string_view child) {
  const Element* record = FindElement(parent);
  return record && FindElement(child) && Contains(record->model->children, child);
}

// Exact, case-sensitive comparison, so "LTR" is not a `dir` value. An attribute without an
// enumeration has an empty span and matches nothing.
bool IsEnumerated(const Attribute& attribute, std::u16string_view value) {
  return Contains(attribute.values, value);
}

// A linear search; attributes without repairs return null for every value. The caller is expected
// to ask only for values that IsEnumerated rejected.
const Recovery* FindRecovery(const Attribute& attribute, std::u16string_view value) {
  const auto it = std::ranges::find(attribute.recovery, value, &Recovery::value);
  return it != attribute.recovery.end() ? &*it : nullptr;
}

bool IsDiscardedElement(std::u16string_view name) {
  return Contains(kDiscarded, name);
}

std::span<const std::u16string_view> DiscardedElements() {
  return kDiscarded;
}

// Linear and case-sensitive, like IsDiscardedElement.
bool IsRemovedWhenEmpty(std::u16string_view name) {
  return Contains(kRemovedWhenEmpty, name);
}

std::span<const std::u16string_view> RemovedWhenEmptyElements() {
  return kRemovedWhenEmpty;
}

}  // namespace scrivora::srml
