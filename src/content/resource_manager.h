#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora {

// A bitmap entry made usable: 32 bits per pixel (B, G, R, A bytes), rows top
// to bottom.
struct CResourceBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height values 0xAARRGGBB
};

// Texts, bitmaps and HTML templates the user interface supplies at run time
// (translations, replacement images), so built-in resources can be replaced
// without a rebuild. Callers fall back to their built-in resource when a
// lookup finds nothing. The document handed in:
//   <RES><STRING><NAME>text</NAME>…</STRING><BITMAP><NAME>base64</NAME>…
//   </BITMAP><HTML><NAME>markup…</NAME>…</HTML></RES>
// Kinds map to names map to bytes: STRING and HTML entries hold UTF-16 code
// units, BITMAP entries the decoded bytes of a bitmap (with or without its
// 14-byte file header). It lives in content because reading the document
// needs the XML engine, which runtime (below content) cannot use.
// Thread-safe: lookups share a lock, loading takes it alone.
class CResourceManager {
 public:
  // The process-wide instance, created on first use, destroyed at exit.
  static CResourceManager& Instance();

  CResourceManager() = default;
  CResourceManager(const CResourceManager&) = delete;
  CResourceManager& operator=(const CResourceManager&) = delete;

  // Replaces every entry with those of the document. False, keeping the
  // previous entries, when the text is not well-formed XML or its root is not
  // RES. A later entry of the same kind and name replaces an earlier one; a
  // BITMAP entry that does not decode is skipped.
  bool Load(std::u16string_view document);

  // The bytes of an entry; false when there is none.
  bool Lookup(std::u16string_view kind, std::u16string_view name, std::string& bytes) const;
  // The STRING entry as text.
  bool GetString(std::u16string_view name, std::u16string& text) const;
  // The HTML entry as text.
  bool GetHtml(std::u16string_view name, std::u16string& text) const;
  // The BITMAP entry as a 32-bit bitmap; false when there is none or its
  // header is not one this reads (uncompressed 24 or 32 bits per pixel, or
  // pixels shorter than the header promises).
  bool GetBitmap(std::u16string_view name, CResourceBitmap& bitmap) const;

  // Reads a bitmap from its bytes: a leading "BM" file header (14 bytes) is
  // skipped; width and height come from the 40-byte information header and
  // the pixels follow it.
  static bool DecodeBitmap(std::string_view bytes, CResourceBitmap& bitmap);

 private:
  using Entries = std::map<std::u16string, std::string, std::less<>>;
  mutable std::shared_mutex mutex_;
  std::map<std::u16string, Entries, std::less<>> kinds_;
};

}  // namespace scrivora
