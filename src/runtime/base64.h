#pragma once

#include <string>
#include <string_view>

namespace scrivora {

// Decodes base64 text written in runs separated by white space (line breaks
// of any length, blanks, tabs): the runs join into one stream, so a text split
// anywhere decodes to the same bytes. False for any other character or a
// stream that does not end on a whole group (padding included). Pure,
// thread-safe.
bool Base64DecodeRuns(std::u16string_view text, std::string& bytes);
bool Base64DecodeRuns(std::string_view text, std::string& bytes);

}  // namespace scrivora
