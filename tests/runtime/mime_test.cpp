/*
 * Checks MimeTypeOfFile and ExtensionOfMimeType. MimeTypeOfFile picks a type from the leading
 * bytes, then from the file name's extension, then falls back to application/octet-stream.
 * ExtensionOfMimeType maps a known type back to a dotted extension.
 */
#include "runtime/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivora {
namespace {

TEST(MimeTypeOfFile, ContentWinsThenExtensionThenDefault) {
  struct Case {
    std::string content;
    std::u16string name;
    std::u16string_view type;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0", u"photo.png", u"image/jpeg"},  // the bytes outrank the name
      {"\x89PNG\r\n\x1A\n", u"", u"image/png"},
      {"GIF89a...", u"x", u"image/gif"},
      {"GIF87a...", u"x", u"image/gif"},
      {"BM\x36\x00", u"x", u"image/bmp"},
      {"%PDF-1.4", u"x", u"application/pdf"},
      {"RMMessage\x01", u"x", u"application/vnd.scrivora.ink"},
      {"RMMessage", u"x", u"application/octet-stream"},  // must be longer than the signature
      {"BM", u"a.gif", u"image/gif"},
      {"text", u"song.MP3", u"audio/mpeg"},
      {"", u"scan.JPE", u"image/jpeg"},
      {"", u"clip.amr", u"audio/amr"},
      {"", u"voice.Wav", u"audio/wav"},
      {"", u"C:\\dir.png\\file", u"application/octet-stream"},  // the dot is in a folder
      {"", u"dir.png/archive.tar.pdf", u"application/pdf"},
      {"", u"readme", u"application/octet-stream"},
      {"", u"notes.txt", u"application/octet-stream"},
  };
  // Extensions match in any case and are taken only after the last slash or backslash, so a dot in
  // a folder name gives no extension. An extension such as .txt that no case maps falls through to
  // the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content) + " " + testing::PrintToString(c.name));
    EXPECT_EQ(MimeTypeOfFile(c.content.data(), c.content.size(), c.name), c.type);
  }
  // A null buffer of zero length still resolves by the extension.
  EXPECT_EQ(MimeTypeOfFile(nullptr, 0, u"a.bmp"), u"image/bmp");
}

TEST(ExtensionOfMimeType, KnownTypesInAnyCase) {
  struct Case {
    std::u16string_view type, extension;
  } cases[] = {
      {u"image/png", u".png"},
      {u"IMAGE/JPEG", u".jpg"},
      {u"image/gif", u".gif"},
      {u"application/pdf", u".pdf"},
      {u"audio/wav", u".wav"},
      {u"Audio/X-Wav", u".wav"},
      {u"audio/mpeg", u".mp3"},
      {u"audio/amr", u".amr"},
      {u"image/bmp", u""},
      {u"text/plain", u""},
      {u"", u""},
  };
  // image/bmp comes out of MimeTypeOfFile but gives no extension here, while audio/x-wav is
  // accepted as a second name for WAV.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.type)));
    EXPECT_EQ(ExtensionOfMimeType(c.type), c.extension);
  }
}

}  // namespace
}  // namespace scrivora
