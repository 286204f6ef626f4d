#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// The image component: pictures decoded, measured, resampled and encoded for
// HTML packages, printing, capture and attachment images. PNG, JPEG, GIF and
// BMP are read and written; nothing else is decoded.
namespace scrivora {

// Where encoded bytes go. Implementations say whether they are thread-safe.
class ISROutStream {
 public:
  virtual ~ISROutStream() = default;
  virtual void Write(const void* bytes, size_t count) = 0;
};

// An output stream that appends to a growable byte buffer; the caller takes
// the bytes. Not thread-safe.
class CSROutStreamBuffer final : public ISROutStream {
 public:
  void Write(const void* bytes, size_t count) override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Hands the bytes to the caller and leaves the buffer empty.
  std::vector<uint8_t> Detach() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// The stand-in for a device-independent bitmap: 32 bits per pixel, in memory
// the bytes B, G, R, A (values 0xAARRGGBB), rows top to bottom.
struct CSRBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height values
};

// One picture. Every operation reports failure by its result (a picture that
// does not decode, an unknown format, a bad size) and never throws. Not
// thread-safe; separate pictures may be used on separate threads.
class CSRImage {
 public:
  // Resampling methods the callers pass; any value gives the same
  // high-quality (Lanczos) resampling to exactly the new size.
  static constexpr int kInterpolationHighQuality = 4;
  static constexpr int kOverflowKeepInside = 5;

  CSRImage();
  // Decodes `length` bytes (see Load); IsValid tells whether it worked.
  CSRImage(const void* bytes, size_t length);
  ~CSRImage();
  CSRImage(const CSRImage&) = delete;
  CSRImage& operator=(const CSRImage&) = delete;

  // Replaces the picture with the one the bytes encode. False, leaving no
  // picture, for anything but a readable PNG, JPEG, GIF or BMP (the first
  // frame of an animation), or a picture above the pixel limit.
  bool Load(const void* bytes, size_t length);
  bool IsValid() const;

  // Pixel size; 0 without a picture.
  uint32_t GetWidth() const;
  uint32_t GetHeight() const;
  // Resolution in dots per inch; below 2 means the picture does not give one.
  double GetXDPI() const;
  double GetYDPI() const;

  // Replaces the picture with the bitmap's pixels. False for an empty bitmap
  // or one whose pixel count does not match its size.
  bool CreateFromHBITMAP(const CSRBitmap& bitmap);
  // The picture's pixels as a bitmap the caller owns. False without a picture.
  bool MakeBitmap(CSRBitmap& bitmap) const;

  // Resamples to exactly `width` x `height` (neither may be 0).
  bool Resample(uint32_t width, uint32_t height, int interpolation = kInterpolationHighQuality,
                int overflow = kOverflowKeepInside);

  // Writes the picture to `stream`, encoded in the format the extension of
  // `name_hint` names ("x.png" PNG; .jpg, .jpeg, .jpe and .jfif JPEG; .gif
  // GIF; .bmp and .dib BMP; any case). False, writing nothing, without a
  // picture or for any other extension.
  bool Save(ISROutStream& stream, std::u16string_view name_hint) const;

  // The encoder format for a file name, or null when its extension is none
  // of the above.
  static const char* FormatOfName(std::u16string_view name_hint);
  // The format the first bytes announce, or null when they are none of the
  // four.
  static const char* FormatOfBytes(const void* bytes, size_t length);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scrivora
