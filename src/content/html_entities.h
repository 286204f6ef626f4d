#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The character entity names of XHTML 1.0: the 252 of HTML 4.01 and `apos`,
// each with its character and the entity set that declares it (the three
// XHTML entity files are written from this table). Constant data; every
// function is pure and thread-safe. Names match case-sensitively.
namespace scrivora::html {

// The XHTML 1.0 entity set an entity belongs to.
enum class EntitySet : uint8_t { Latin1, Symbol, Special };

struct Entity {
  std::u16string_view name;
  char16_t character;  // every one of them lies in the Basic Multilingual Plane
  EntitySet set;
};

// Every entity, sorted by ordinal comparison of the UTF-16 names.
std::span<const Entity> Entities();

// The entity of `name`; null for any other name.
const Entity* FindEntity(std::u16string_view name);

// The public identifier and file name of an entity set, as a DTD declares it
// ("-//W3C//ENTITIES Latin 1 for XHTML//EN", "xhtml-lat1.ent").
std::u16string_view EntitySetPublicId(EntitySet set);
std::u16string_view EntitySetFileName(EntitySet set);

}  // namespace scrivora::html

namespace scrivora {

// The character of a name markup in the wild may use: an XHTML 1.0 entity,
// or one of "epsi" (U+03B5), "phiv" (U+03D5) and "hyphen" (U+00AD), which
// older pages still write. The name is given without `&` and `;`; nothing
// for any other name. Pure and thread-safe.
std::optional<char16_t> LookupHtmlEntity(std::u16string_view name);
std::optional<char16_t> LookupHtmlEntity(std::string_view name);

}  // namespace scrivora
