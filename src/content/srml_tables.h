#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The element and attribute tables of SRML, the note markup: the elements a
// note may contain, the children each may hold, the attributes each may carry
// with their value types and defaults, and the repairs the HTML sanitiser
// applies to values outside an enumeration. Constant data; every function is
// pure and thread-safe. Names match exactly and case-sensitively.
namespace scrivora::srml {

// Only empty versus non-empty changes how an element is written.
enum class ElementKind : uint8_t { Empty, Mixed, ElementContent };

enum class AttrType : uint8_t { CData, NmToken, Enumeration };

// Optional (#IMPLIED), required, a default value, or a fixed value.
enum class DefaultKind : uint8_t { Optional, Required, Default, Fixed };

// A repair for one attribute value that is not in its enumeration: a rename
// replaces `value` by `replacement`; a removal drops the attribute.
struct Recovery {
  enum class Action : uint8_t { Rename, Remove };
  Action action;
  std::u16string_view value;
  std::u16string_view replacement;
};

struct Attribute {
  std::u16string_view name;
  AttrType type;
  std::span<const std::u16string_view> values;  // the enumeration's values
  DefaultKind default_kind;
  std::u16string_view default_value;  // the default or fixed value
  std::span<const Recovery> recovery;
};

// A content model: its DTD text and every element name that occurs in it.
struct ContentModel {
  std::u16string_view text;
  std::span<const std::u16string_view> children;
};

// An element record. `attributes` are the element's own, sorted by name;
// with `standard_set` the element also carries the standard attributes.
struct Element {
  std::u16string_view name;
  ElementKind kind;
  const ContentModel* model;
  std::span<const Attribute> attributes;
  bool standard_set;
};

// Every element, sorted by ordinal comparison of the UTF-16 names.
std::span<const Element> Elements();
// `title`, `lang`, `xml:lang` and `dir`, sorted by name.
std::span<const Attribute> StandardAttributes();

// The element record of `name`; null for a name outside SRML.
const Element* FindElement(std::u16string_view name);
// An attribute the element declares (its own or the standard set); null when
// it declares none of that name.
const Attribute* FindAttribute(const Element& element, std::u16string_view name);
const Attribute* FindAttribute(std::u16string_view element, std::u16string_view name);
// Whether `child` occurs in the content model of `parent` (false when either
// is not an SRML element).
bool IsAllowedChild(std::u16string_view parent, std::u16string_view child);
// Whether `value` is one of the attribute's enumeration values.
bool IsEnumerated(const Attribute& attribute, std::u16string_view value);
// The first repair of the attribute for `value`; null when there is none.
const Recovery* FindRecovery(const Attribute& attribute, std::u16string_view value);

// HTML elements (not SRML) whose whole content the sanitiser discards.
bool IsDiscardedElement(std::u16string_view name);
std::span<const std::u16string_view> DiscardedElements();
// Elements removed when, after sanitising, no child element is left in them.
bool IsRemovedWhenEmpty(std::u16string_view name);
std::span<const std::u16string_view> RemovedWhenEmptyElements();

}  // namespace scrivora::srml
