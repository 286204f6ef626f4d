#include "runtime/image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "runtime/digest.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

using Bytes = std::vector<uint8_t>;

void PutLe(Bytes& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutBe(Bytes& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 2 x 1 uncompressed 24-bit BMP (a red and a blue pixel) at the given
// resolution in pixels per metre.
Bytes Bmp(uint32_t pixels_per_metre) {
  Bytes b = {'B', 'M'};
  PutLe(b, 14 + 40 + 8, 4);
  PutLe(b, 0, 4);
  PutLe(b, 14 + 40, 4);
  PutLe(b, 40, 4);  // information header
  PutLe(b, 2, 4);   // width
  PutLe(b, 1, 4);   // height
  PutLe(b, 1, 2);   // planes
  PutLe(b, 24, 2);  // bits per pixel
  PutLe(b, 0, 4);   // no compression
  PutLe(b, 8, 4);
  PutLe(b, pixels_per_metre, 4);
  PutLe(b, pixels_per_metre, 4);
  PutLe(b, 0, 4);
  PutLe(b, 0, 4);
  for (uint8_t v : {0, 0, 255, 255, 0, 0, 0, 0}) b.push_back(v);  // B G R, B G R, padding
  return b;
}

void PngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBe(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBe(out, Crc32Register(0xFFFFFFFF, body.data(), body.size()) ^ 0xFFFFFFFF);
}

// A PNG of `width` x `height` one-bit grey pixels. Without `pixels` the
// picture data is a few bytes that do not fill it; with it, every row is
// there (all black), compressed into little space.
Bytes Png(uint32_t width, uint32_t height, bool pixels) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe(header, width);
  PutBe(header, height);
  for (uint8_t v : {1, 0, 0, 0, 0}) header.push_back(v);
  PngChunk(b, "IHDR", header);
  Bytes data = {0x78, 0x9C, 0x63, 0x00, 0x00};
  if (pixels) {
    const Bytes raw(size_t{height} * (1 + (width + 7) / 8), 0);
    uLongf size = compressBound(raw.size());
    data.resize(size);
    EXPECT_EQ(compress2(data.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    data.resize(size);
  }
  PngChunk(b, "IDAT", data);
  PngChunk(b, "IEND", {});
  return b;
}

CSRBitmap Pattern(uint32_t width, uint32_t height) {
  CSRBitmap bitmap{width, height, {}};
  const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000};
  for (uint32_t i = 0; i < width * height; ++i) bitmap.pixels.push_back(colours[i % 5]);
  return bitmap;
}

Bytes Saved(const CSRImage& image, std::u16string_view name) {
  CSROutStreamBuffer out;
  EXPECT_TRUE(image.Save(out, name)) << Utf16ToUtf8(name);
  return out.Detach();
}

TEST(ImageTest, SavesInTheFormatTheExtensionNamesAndReadsItBack) {
  struct Case {
    std::u16string_view name;
    std::string_view signature;
    bool lossless;
  };
  const Case cases[] = {
      {u"x.png", "\x89PNG", true},       {u"C:\\a.b\\Shot.PNG", "\x89PNG", true},
      {u"x.jpg", "\xFF\xD8\xFF", false}, {u"x.JPEG", "\xFF\xD8\xFF", false},
      {u"x.jpe", "\xFF\xD8\xFF", false}, {u"band.jfif", "\xFF\xD8\xFF", false},
      {u"x.gif", "GIF8", true},          {u"x.bmp", "BM", true},
      {u"/tmp/x.Dib", "BM", true},
  };
  CSRImage source;
  ASSERT_TRUE(source.CreateFromHBITMAP(Pattern(5, 3)));
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    const Bytes bytes = Saved(source, c.name);
    ASSERT_GE(bytes.size(), c.signature.size());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), c.signature.size()),
              c.signature);
    CSRImage loaded(bytes.data(), bytes.size());
    ASSERT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.GetWidth(), 5u);
    EXPECT_EQ(loaded.GetHeight(), 3u);
    if (c.lossless) {
      CSRBitmap pixels;
      ASSERT_TRUE(loaded.MakeBitmap(pixels));
      EXPECT_EQ(pixels.pixels, Pattern(5, 3).pixels);
    }
  }
}

// The image library would write an unknown extension in the picture's own
// format; an unknown extension must write nothing.
TEST(ImageTest, UnknownExtensionWritesNothing) {
  CSRImage image;
  ASSERT_TRUE(image.CreateFromHBITMAP(Pattern(2, 2)));
  for (std::u16string_view name :
       {u"x.xyz", u"x.txt", u"x.tiff", u"png", u"", u"x.", u"dir.png/file", u"x.png.svg"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    CSROutStreamBuffer out;
    EXPECT_FALSE(image.Save(out, name));
    EXPECT_TRUE(out.bytes().empty());
  }
  CSRImage empty;
  CSROutStreamBuffer out;
  EXPECT_FALSE(empty.Save(out, u"x.png"));
  EXPECT_TRUE(out.bytes().empty());
}

TEST(ImageTest, ResolutionIsReadAndKeptAcrossFormats) {
  const Bytes bmp = Bmp(3780);  // 96 dpi
  CSRImage image(bmp.data(), bmp.size());
  ASSERT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetWidth(), 2u);
  EXPECT_EQ(image.GetHeight(), 1u);
  EXPECT_NEAR(image.GetXDPI(), 96.0, 0.1);
  EXPECT_NEAR(image.GetYDPI(), 96.0, 0.1);
  CSRBitmap pixels;
  ASSERT_TRUE(image.MakeBitmap(pixels));
  EXPECT_EQ(pixels.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF0000FF}));

  for (std::u16string_view name : {u"a.png", u"a.jpg", u"a.bmp"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    const Bytes bytes = Saved(image, name);
    CSRImage again(bytes.data(), bytes.size());
    ASSERT_TRUE(again.IsValid());
    EXPECT_NEAR(again.GetXDPI(), 96.0, 0.1);
    EXPECT_NEAR(again.GetYDPI(), 96.0, 0.1);
  }

  const Bytes no_resolution = Bmp(0);
  EXPECT_LT(CSRImage(no_resolution.data(), no_resolution.size()).GetXDPI(), 2.0);
}

TEST(ImageTest, ResampleGivesTheExactSizeSmoothly) {
  // Black and white columns: a smooth resampling to half the width gives
  // grey, where dropping every other column would give black or white.
  CSRBitmap stripes{8, 4, {}};
  for (uint32_t i = 0; i < 32; ++i) stripes.pixels.push_back(i % 2 ? 0xFFFFFFFF : 0xFF000000);
  CSRImage image;
  ASSERT_TRUE(image.CreateFromHBITMAP(stripes));
  ASSERT_TRUE(image.Resample(4, 2));
  EXPECT_EQ(image.GetWidth(), 4u);
  EXPECT_EQ(image.GetHeight(), 2u);
  CSRBitmap pixels;
  ASSERT_TRUE(image.MakeBitmap(pixels));
  for (uint32_t p : pixels.pixels) {
    const uint32_t green = (p >> 8) & 0xFF;
    EXPECT_GT(green, 48u);
    EXPECT_LT(green, 208u);
  }

  ASSERT_TRUE(image.Resample(7, 3));  // the aspect ratio is not kept
  EXPECT_EQ(image.GetWidth(), 7u);
  EXPECT_EQ(image.GetHeight(), 3u);
  EXPECT_FALSE(image.Resample(0, 3));
  EXPECT_FALSE(image.Resample(3, 0));
  EXPECT_EQ(image.GetWidth(), 7u);
  EXPECT_FALSE(CSRImage().Resample(3, 3));
}

TEST(ImageTest, BitmapsWithoutMatchingPixelsAreRefused) {
  CSRImage image;
  EXPECT_FALSE(image.CreateFromHBITMAP(CSRBitmap{}));
  EXPECT_FALSE(image.CreateFromHBITMAP(CSRBitmap{2, 2, {1, 2, 3}}));
  EXPECT_FALSE(image.IsValid());
  CSRBitmap out{1, 1, {7}};
  EXPECT_FALSE(image.MakeBitmap(out));
  EXPECT_EQ(out.pixels, std::vector<uint32_t>{7});
}

// Bytes that are not a picture of the four formats, or that claim one they do
// not hold, give no picture, quickly.
TEST(ImageTest, BytesThatAreNotAPictureGiveNone) {
  Bytes png;
  {
    CSRImage source;
    ASSERT_TRUE(source.CreateFromHBITMAP(Pattern(64, 64)));
    png = Saved(source, u"x.png");
  }
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
  const std::string text = "just some text, not a picture at all";
  Bytes bmp_garbage = {'B', 'M'};
  bmp_garbage.resize(200, 0xEE);
  const Bytes truncated(png.begin(), png.begin() + png.size() / 2);
  const Bytes huge = Png(100000, 100000, false);
  // A complete picture of a hundred million pixels in a small file.
  const Bytes bomb = Png(10001, 10001, true);
  ASSERT_LT(bomb.size(), 100000u);
  Bytes jpeg_garbage = {0xFF, 0xD8, 0xFF, 0xE0};
  jpeg_garbage.resize(4096, 0x41);

  const auto start = std::chrono::steady_clock::now();
  CSRImage image;
  EXPECT_FALSE(image.Load(nullptr, 10));
  EXPECT_FALSE(image.Load(png.data(), 0));
  EXPECT_FALSE(image.Load(svg.data(), svg.size()));
  EXPECT_FALSE(image.Load(text.data(), text.size()));
  EXPECT_FALSE(image.Load(bmp_garbage.data(), bmp_garbage.size()));
  EXPECT_FALSE(image.Load(truncated.data(), truncated.size()));
  EXPECT_FALSE(image.Load(huge.data(), huge.size()));
  EXPECT_FALSE(image.Load(bomb.data(), bomb.size()));
  EXPECT_FALSE(image.Load(jpeg_garbage.data(), jpeg_garbage.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(image.IsValid());
  EXPECT_EQ(image.GetWidth(), 0u);
  EXPECT_EQ(image.GetXDPI(), 0.0);

  // A failed load leaves no earlier picture behind.
  ASSERT_TRUE(image.Load(png.data(), png.size()));
  EXPECT_EQ(image.GetWidth(), 64u);
  const Bytes small = Png(100, 50, true);
  ASSERT_TRUE(image.Load(small.data(), small.size()));
  EXPECT_EQ(image.GetWidth(), 100u);
  EXPECT_FALSE(image.Load(text.data(), text.size()));
  EXPECT_FALSE(image.IsValid());
}

// A picture with several frames is its first frame; a second frame that is
// huge and cut off changes nothing.
TEST(ImageTest, OnlyTheFirstFrameIsRead) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  for (uint8_t v : {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}) gif.push_back(v);  // 1 x 1 at 0,0
  for (uint8_t v : {0x02, 0x02, 0x44, 0x01, 0x00}) gif.push_back(v);     // one pixel of colour 0
  for (uint8_t v : {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x87})
    gif.push_back(v);  // 65535 x 65535
  const auto start = std::chrono::steady_clock::now();
  CSRImage image(gif.data(), gif.size());
  ASSERT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetWidth(), 1u);
  EXPECT_EQ(image.GetHeight(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ImageTest, OutStreamBufferAppendsAndHandsOver) {
  CSROutStreamBuffer buffer;
  buffer.Write("ab", 2);
  buffer.Write(nullptr, 0);
  buffer.Write("cde", 3);
  EXPECT_EQ(buffer.bytes(), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(buffer.Detach().size(), 5u);
  EXPECT_TRUE(buffer.bytes().empty());
}

}  // namespace
}  // namespace scrivora
