/*
 * Names a MIME type for attachment data, first from a fixed list of leading byte signatures, then
 * from the file extension, else a generic binary type. Both lookups are linear scans of constant
 * tables, so the first matching entry wins, and the results are views of static text. Extension
 * lookups lower-case the key before comparing, which is why the table keys are written in lower
 * case.
 */
#include "runtime/mime.h"

#include <cstring>
#include <string>

#include "platform/text_case.h"

namespace scrivora {
namespace {

struct MimeSignature {
  std::string_view bytes;
  std::u16string_view type;
};

// In the order they are tried; the data must be longer than the signature.
constexpr MimeSignature kMimeSignatures[] = {
    {"\xFF\xD8", u"image/jpeg"},
    {"\x89\x50\x4E\x47\x0D\x0A", u"image/png"},
    {"GIF89a", u"image/gif"},
    {"GIF87a", u"image/gif"},
    {"BM", u"image/bmp"},
    {"%PDF", u"application/pdf"},
    {"RMMessage", u"application/vnd.scrivora.ink"},
};

struct Pair {
  std::u16string_view key;
  std::u16string_view value;
};

constexpr Pair kTypeOfExtension[] = {
    {u".gif", u"image/gif"},       {u".jpeg", u"image/jpeg"}, {u".jpg", u"image/jpeg"},
    {u".jpe", u"image/jpeg"},      {u".bmp", u"image/bmp"},   {u".png", u"image/png"},
    {u".pdf", u"application/pdf"}, {u".wav", u"audio/wav"},   {u".mp3", u"audio/mpeg"},
    {u".amr", u"audio/amr"},
};

constexpr Pair kExtensionOfType[] = {
    {u"image/png", u".png"},       {u"image/jpeg", u".jpg"}, {u"image/gif", u".gif"},
    {u"application/pdf", u".pdf"}, {u"audio/wav", u".wav"},  {u"audio/x-wav", u".wav"},
    {u"audio/mpeg", u".mp3"},      {u"audio/amr", u".amr"},
};

template <size_t N>
std::u16string_view Lookup(const Pair (&table)[N], std::u16string_view key) {
  // The table keys are all lower case, so "Photo.JPG" finds ".jpg".
  const std::u16string lower = platform::ToLower(key);
  for (const Pair& p : table) {
    if (p.key == lower) return p.value;
  }
  return {};
}

// The extension of the last path component, from its last dot.
std::u16string_view Extension(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"\\/");
  // Dropping the folders first keeps a dot in a folder name from counting: "a.b/readme" has no
  // extension.
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind(u'.');
  // The dot is kept, so "x.tar.gz" yields ".gz".
  return dot == std::u16string_view::npos ? std::u16string_view{} : name.substr(dot);
}

}  // namespace

std::u16string_view MimeTypeFromContent(const void* data, size_t length) {
  // Null data matches no signature, whatever the length.
  if (!data) return {};
  for (const MimeSignature& s : kMimeSignatures) {
    if (length > s.bytes.size() && std::memcmp(data, s.bytes.data(), s.bytes.size()) == 0) {
      return s.type;
    }
  }
  return {};
}

std::u16string_view MimeTypeFromExtension(std::u16string_view file_name) {
  const std::u16string_view ext = Extension(file_name);
  return ext.empty() ? ext : Lookup(kTypeOfExtension, ext);
}

std::u16string_view MimeTypeOfFile(const void* data, size_t length, std::u16string_view file_name) {
  std::u16string_view type = MimeTypeFromContent(data, length);
  if (type.empty()) type = MimeTypeFromExtension(file_name);
  // Content wins over the name: a ".png" file that starts with "%PDF" followed by more bytes is
  // reported as application/pdf.
  return type.empty() ? u"application/octet-stream" : type;
}

std::u16string_view ExtensionOfMimeType(std::u16string_view mime_type) {
  return Lookup(kExtensionOfType, mime_type);
}

}  // namespace scrivora
