#include "runtime/image.h"

#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace scrivora {
namespace {

// Pictures above this many pixels are refused: a small file can announce a
// huge picture, and decoding it would take memory and time without bound.
constexpr int64_t kPixelLimit = 100'000'000;

// The library is set up once per process before its first use.
void EnsureMagick() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kPixelLimit);
  });
}

// Extensions and the encoder each names. The encoder is always named
// explicitly: the library would write an unknown extension silently in the
// picture's source format.
struct ExtensionFormat {
  std::u16string_view extension;
  const char* format;
};
constexpr ExtensionFormat kExtensions[] = {
    {u"png", "PNG"},   {u"jpg", "JPEG"}, {u"jpeg", "JPEG"}, {u"jpe", "JPEG"},
    {u"jfif", "JPEG"}, {u"gif", "GIF"},  {u"bmp", "BMP3"},  {u"dib", "BMP3"},
};

// The signatures of the four formats read.
struct Signature {
  std::string_view bytes;
  const char* format;
};
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", "PNG"},
    {"\xFF\xD8\xFF", "JPEG"},
    {"GIF87a", "GIF"},
    {"GIF89a", "GIF"},
    {"BM", "BMP"},
};

bool SameAscii(std::u16string_view text, std::u16string_view lower) {
  return std::ranges::equal(text, lower, [](char16_t a, char16_t b) {
    return (a >= u'A' && a <= u'Z' ? a + (u'a' - u'A') : a) == b;
  });
}

double Dpi(double value, Magick::ResolutionType units) {
  return units == Magick::PixelsPerCentimeterResolution ? value * 2.54 : value;
}

// Runs a library call; false when it throws anything but a warning (after a
// warning the operation has still produced its result).
template <class F>
bool Guard(F&& call) {
  try {
    call();
    return true;
  } catch (const Magick::Warning&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void CSROutStreamBuffer::Write(const void* bytes, size_t count) {
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), p, p + count);
}

struct CSRImage::Impl {
  Magick::Image image;
};

CSRImage::CSRImage() = default;

CSRImage::CSRImage(const void* bytes, size_t length) {
  Load(bytes, length);
}

CSRImage::~CSRImage() = default;

const char* CSRImage::FormatOfName(std::u16string_view name_hint) {
  const size_t dot = name_hint.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return nullptr;
  const std::u16string_view extension = name_hint.substr(dot + 1);
  if (extension.find_first_of(u"/\\") != std::u16string_view::npos) return nullptr;
  for (const ExtensionFormat& e : kExtensions) {
    if (SameAscii(extension, e.extension)) return e.format;
  }
  return nullptr;
}

const char* CSRImage::FormatOfBytes(const void* bytes, size_t length) {
  if (!bytes) return nullptr;
  const std::string_view head(static_cast<const char*>(bytes), length);
  for (const Signature& s : kSignatures) {
    if (head.starts_with(s.bytes)) return s.format;
  }
  return nullptr;
}

bool CSRImage::Load(const void* bytes, size_t length) {
  impl_.reset();
  const char* format = FormatOfBytes(bytes, length);
  if (!format) return false;
  EnsureMagick();
  auto impl = std::make_unique<Impl>();
  const bool read = Guard([&] {
    impl->image.quiet(true);
    impl->image.magick(format);
    // Only the first frame of a picture with several is decoded.
    impl->image.subImage(0);
    impl->image.subRange(1);
    impl->image.read(Magick::Blob(bytes, length));
  });
  if (!read || impl->image.columns() == 0 || impl->image.rows() == 0) return false;
  impl_ = std::move(impl);
  return true;
}

bool CSRImage::IsValid() const {
  return impl_ != nullptr;
}

uint32_t CSRImage::GetWidth() const {
  return impl_ ? impl_->image.columns() : 0;
}

uint32_t CSRImage::GetHeight() const {
  return impl_ ? impl_->image.rows() : 0;
}

double CSRImage::GetXDPI() const {
  return impl_ ? Dpi(impl_->image.xResolution(), impl_->image.resolutionUnits()) : 0;
}

double CSRImage::GetYDPI() const {
  return impl_ ? Dpi(impl_->image.yResolution(), impl_->image.resolutionUnits()) : 0;
}

bool CSRImage::CreateFromHBITMAP(const CSRBitmap& bitmap) {
  impl_.reset();
  if (bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.pixels.size() != uint64_t{bitmap.width} * bitmap.height) {
    return false;
  }
  EnsureMagick();
  auto impl = std::make_unique<Impl>();
  if (!Guard([&] {
        impl->image.read(bitmap.width, bitmap.height, "BGRA", Magick::CharPixel,
                         bitmap.pixels.data());
      })) {
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool CSRImage::MakeBitmap(CSRBitmap& bitmap) const {
  if (!impl_) return false;
  CSRBitmap out;
  out.width = GetWidth();
  out.height = GetHeight();
  out.pixels.resize(uint64_t{out.width} * out.height);
  Magick::Image& image = impl_->image;
  if (!Guard([&] {
        image.write(0, 0, out.width, out.height, "BGRA", Magick::CharPixel, out.pixels.data());
      })) {
    return false;
  }
  // A picture without an alpha channel leaves the alpha bytes undefined.
  if (!image.matte()) {
    for (uint32_t& pixel : out.pixels) pixel |= 0xFF000000;
  }
  bitmap = std::move(out);
  return true;
}

bool CSRImage::Resample(uint32_t width, uint32_t height, int, int) {
  if (!impl_ || width == 0 || height == 0) return false;
  Magick::Image resized = impl_->image;
  Magick::Geometry size(width, height);
  size.aspect(true);  // exactly this size
  const bool ok = Guard([&] {
    resized.filterType(Magick::LanczosFilter);
    resized.resize(size);
  });
  if (!ok || resized.columns() != width || resized.rows() != height) return false;
  impl_->image = resized;
  return true;
}

bool CSRImage::Save(ISROutStream& stream, std::u16string_view name_hint) const {
  const char* format = FormatOfName(name_hint);
  if (!impl_ || !format) return false;
  Magick::Image copy = impl_->image;
  Magick::Blob blob;
  const bool ok = Guard([&] {
    // JFIF keeps whole units: 96 dpi read from a BMP or PNG as 37.8 dots per
    // centimetre would come back as 94 dpi.
    if (copy.resolutionUnits() == Magick::PixelsPerCentimeterResolution) {
      const double x = GetXDPI(), y = GetYDPI();
      copy.resolutionUnits(Magick::PixelsPerInchResolution);
      copy.xResolution(x);
      copy.yResolution(y);
    }
    copy.magick(format);
    if (std::strcmp(format, "JPEG") == 0) copy.quality(90);
    copy.write(&blob);
  });
  if (!ok || blob.length() == 0) return false;
  stream.Write(blob.data(), blob.length());
  return true;
}

}  // namespace scrivora
