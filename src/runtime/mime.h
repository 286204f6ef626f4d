#pragma once

#include <cstddef>
#include <string_view>

namespace scrivora {

// MIME types of attachments. The results point to static text. Pure and
// thread-safe.

// The type of a file from its name and its first bytes: a known signature at
// the start of the content wins, then a known extension of the name (compared
// in lower case), else "application/octet-stream". `data` may be null when
// `length` is 0.
std::u16string_view MimeTypeOfFile(const void* data, size_t length, std::u16string_view file_name);

// The two halves of that decision; empty when nothing is recognised.
std::u16string_view MimeTypeFromContent(const void* data, size_t length);
std::u16string_view MimeTypeFromExtension(std::u16string_view file_name);

// The file extension (with its dot) for a MIME type, compared without regard
// to case; empty for a type without one.
std::u16string_view ExtensionOfMimeType(std::u16string_view mime_type);

}  // namespace scrivora
