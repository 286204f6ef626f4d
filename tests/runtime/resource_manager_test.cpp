/*
 * Tests how the resource manager parses an XML document of named sections into entries, looks them
 * up by section and name, and decodes bitmap resources. Helpers build BMP data byte by byte in
 * little-endian order and encode it as Base64 broken across lines, so the tests can compare what
 * is decoded with what was written. Loading is checked for what it keeps, what it refuses, and
 * that a refused document leaves the earlier entries in place.
 */
#include "content/resource_manager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace scrivora {
namespace {

// Appends v as four little-endian bytes, the byte order BMP headers use.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// A bitmap with `bits` per pixel whose pixel at (x, y) in stored row order
// is 0xAARRGGBB = row * 0x10 + x + 1 in every channel byte pattern below.
std::string MakeBitmap(bool file_header, int32_t width, int32_t height, uint16_t bits,
                       uint32_t compression = 0, size_t cut = 0) {
  // A negative height means rows stored top-down; the row count is its magnitude either way.
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  // Each row is padded to a multiple of four bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31)
  // / 32 * 4 = 12 bytes, so 9 pixel bytes and 3 zero bytes.
  const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
  std::string info;
  // A 40-byte info header: its size, width, height, one plane, bit depth, compression, then five
  // zero fields.
  PutU32(info, 40);
  PutU32(info, static_cast<uint32_t>(width));
  PutU32(info, static_cast<uint32_t>(height));
  PutU16(info, 1);
  PutU16(info, bits);
  PutU32(info, compression);
  for (int i = 0; i < 5; ++i) PutU32(info, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
      const char v = static_cast<char>(r * 0x10 + x + 1);
      // Bytes go blue, green, red, so blue is v, green v + 0x40 and red v + 0x80; a 32-bit pixel
      // adds 0x7F as its fourth byte.
      row += std::string{v, static_cast<char>(v + 0x40), static_cast<char>(v + 0x80)};
      if (bits == 32) row += static_cast<char>(0x7F);
    }
    row.resize(stride, '\0');
    info += row;
  }
  // cut drops bytes from the end to give truncated pixel data.
  info.resize(info.size() - cut);
  if (!file_header) return info;
  std::string file = "BM";
  // The 14-byte file header holds the total size and the pixel offset 54, which is 14 plus the
  // 40-byte info header.
  PutU32(file, static_cast<uint32_t>(14 + info.size()));
  PutU32(file, 0);
  PutU32(file, 54);
  return file + info;
}

std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    // With 4 characters per group, breaks fall after the first 8 characters and then after every
    // further 16, so the loader has to skip CR, LF and spaces inside the data.
    if (out.size() % 10 == 8) out += "\r\n  ";  // runs of any length
  }
  return out;
}

// Widens each byte to one UTF-16 unit, which is right only for ASCII input such as Base64 text.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

TEST(ResourceManagerTest, LoadsEveryKindAndLooksEntriesUp) {
  CResourceManager resources;
  const std::string bitmap = MakeBitmap(true, 2, 2, 24);
  const std::u16string document =
      u"<?xml version=\"1.0\"?>\n<RES>\n"
      u" <STRING><SCREENCAPTURE_DESKTOPTITLE>Bureau \u00e9cran</SCREENCAPTURE_DESKTOPTITLE>"
      u"<GREETING>old</GREETING><EMPTY/></STRING>\n"
      u" <BITMAP><SCREENCAPTURE_CROSSHAIRTIP>" +
      Wide(Base64(bitmap)) +
      u"</SCREENCAPTURE_CROSSHAIRTIP><BROKEN>not*base64</BROKEN></BITMAP>\n"
      u" <HTML><HTMLTEMPLATE_NOTE><div class=\"n\">{{title}} &amp; <b>more</b></div>"
      u"</HTMLTEMPLATE_NOTE></HTML>\n"
      u" <STRING><GREETING>new</GREETING><CDATA><![CDATA[a<b]]></CDATA></STRING>\n"
      u" <OTHER><X>ignored</X></OTHER>\n"
      u"</RES>";
  ASSERT_TRUE(resources.Load(document));

  std::u16string text;
  ASSERT_TRUE(resources.GetString(u"SCREENCAPTURE_DESKTOPTITLE", text));
  EXPECT_EQ(text, u"Bureau \u00e9cran");
  // GREETING appears in two STRING sections, and the value from the later section replaces the
  // earlier one.
  ASSERT_TRUE(resources.GetString(u"GREETING", text));
  EXPECT_EQ(text, u"new");
  // An empty element is a present entry with empty text, and CDATA content comes back without its
  // markers.
  ASSERT_TRUE(resources.GetString(u"EMPTY", text));
  EXPECT_EQ(text, u"");
  ASSERT_TRUE(resources.GetString(u"CDATA", text));
  EXPECT_EQ(text, u"a<b");
  // HTML entries keep their inner markup and entity references as written.
  ASSERT_TRUE(resources.GetHtml(u"HTMLTEMPLATE_NOTE", text));
  EXPECT_EQ(text, u"<div class=\"n\">{{title}} &amp; <b>more</b></div>");

  std::string bytes;
  ASSERT_TRUE(resources.Lookup(u"BITMAP", u"SCREENCAPTURE_CROSSHAIRTIP", bytes));
  // Lookup returns the decoded bytes of a Base64 entry; text that is not Base64, a section that is
  // not kept and a name asked for in the wrong section all fail.
  EXPECT_EQ(bytes, bitmap);
  EXPECT_FALSE(resources.Lookup(u"BITMAP", u"BROKEN", bytes));
  EXPECT_FALSE(resources.Lookup(u"OTHER", u"X", bytes));
  EXPECT_FALSE(resources.Lookup(u"STRING", u"SCREENCAPTURE_CROSSHAIRTIP", bytes));
  CResourceBitmap image;
  ASSERT_TRUE(resources.GetBitmap(u"SCREENCAPTURE_CROSSHAIRTIP", image));
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
}

TEST(ResourceManagerTest, RefusedDocumentKeepsThePreviousEntries) {
  CResourceManager resources;
  ASSERT_TRUE(resources.Load(u"<RES><STRING><A>kept</A></STRING></RES>"));
  // Mismatched tags, another root name, empty input, an unclosed root, plain text and two roots
  // are each refused as a whole.
  for (std::u16string_view bad :
       {u"<RES><STRING><A>x</STRING></RES>", u"<RESOURCES><STRING><A>x</A></STRING></RESOURCES>",
        u"", u"<RES>", u"plain text", u"<RES></RES><RES></RES>"}) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    EXPECT_FALSE(resources.Load(bad));
    std::u16string text;
    ASSERT_TRUE(resources.GetString(u"A", text));
    EXPECT_EQ(text, u"kept");
  }
  // An empty root is a valid document and replaces every earlier entry.
  ASSERT_TRUE(resources.Load(u"<RES/>"));
  std::u16string text;
  EXPECT_FALSE(resources.GetString(u"A", text));
}

TEST(ResourceBitmapTest, HeadersAndPixelLayouts) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    uint32_t top_left;
  } cases[] = {
      // Bottom-up rows: the last stored row is the top one.
      {"24-bit with file header", MakeBitmap(true, 3, 2, 24), true, 0xFF915111},
      {"24-bit without file header", MakeBitmap(false, 3, 2, 24), true, 0xFF915111},
      {"32-bit keeps alpha", MakeBitmap(false, 1, 2, 32), true, 0x7F915111},
      {"32-bit bit fields", MakeBitmap(false, 1, 1, 32, 3), true, 0x7F814101},
      {"top-down rows", MakeBitmap(false, 2, -2, 24), true, 0xFF814101},
      {"pixels cut short", MakeBitmap(true, 3, 2, 24, 0, 1), false, 0},
      {"run-length compressed", MakeBitmap(false, 2, 2, 24, 1), false, 0},
      {"palette bitmap", MakeBitmap(false, 8, 1, 8), false, 0},
      {"header only", MakeBitmap(true, 3, 2, 24).substr(0, 30), false, 0},
      {"file header only", "BM12345678901", false, 0},
      {"zero width", MakeBitmap(false, 0, 2, 24), false, 0},
  };
  // Pixels come out as 0xAARRGGBB with the top row first: in the 3x2 bottom-up case the top row is
  // stored row 1, so its first pixel has v = 0x11 and reads 0xFF915111, alpha being 0xFF for
  // 24-bit data. Compressed, palette, truncated and zero-width data are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CResourceBitmap bitmap;
    ASSERT_EQ(CResourceManager::DecodeBitmap(c.bytes, bitmap), c.ok);
    if (!c.ok) continue;
    // A decoded bitmap holds exactly width * height pixels.
    ASSERT_EQ(bitmap.pixels.size(), static_cast<size_t>(bitmap.width) * bitmap.height);
    EXPECT_EQ(bitmap.pixels[0], c.top_left);
  }
  CResourceBitmap bitmap;
  ASSERT_TRUE(CResourceManager::DecodeBitmap(MakeBitmap(false, 3, 2, 24), bitmap));
  // Row 0 as stored is the bottom row; its third pixel is 3 | 0x43 | 0x83.
  EXPECT_EQ(bitmap.pixels[1 * 3 + 2], 0xFF834303u);
}

}  // namespace
}  // namespace scrivora
