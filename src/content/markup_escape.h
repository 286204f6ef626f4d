#pragma once

#include <string>
#include <string_view>

// Escaping text and attribute values into markup the converters write.
// Pure and thread-safe.
namespace scrivora {

// Appends `text` with `&`, `<`, `>` and `"` replaced by their entities (and
// `'` by `&apos;` when asked). A character outside the Basic Multilingual
// Plane (a surrogate pair) is written as a hexadecimal character reference,
// because UTF-16 text becomes UTF-8 one unit at a time and would lose it.
void AppendEscaped(std::u16string& out, std::u16string_view text, bool escape_apostrophe = false);

// Appends ` name="value"` with the value escaped as above.
void AppendAttribute(std::u16string& out, std::u16string_view name, std::u16string_view value,
                     bool escape_apostrophe = false);

}  // namespace scrivora
