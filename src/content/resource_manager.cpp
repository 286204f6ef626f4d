/*
 * Reads a RES document of replacement strings, HTML templates and bitmaps into a
 * kind-to-name-to-bytes map held by the process-wide CResourceManager. It decodes bitmap entries
 * into 32-bit pixels on request. Load parses the whole document, builds a fresh map without the
 * lock, then swaps it in under the exclusive lock; lookups copy bytes out under the shared lock.
 * STRING and HTML values are kept as the raw bytes of their UTF-16 units, and BITMAP values are
 * kept base64-decoded until DecodeBitmap parses them.
 */
#include "content/resource_manager.h"

#include <cstring>
#include <mutex>

#include "content/xml_document.h"
#include "runtime/base64.h"

namespace scrivora {
namespace {

constexpr std::u16string_view kRoot = u"RES";
constexpr std::u16string_view kString = u"STRING";
constexpr std::u16string_view kBitmap = u"BITMAP";
constexpr std::u16string_view kHtml = u"HTML";

// Copies the units' bytes in native byte order, two per unit, so BytesToUnits gives back the same
// units.
std::string UnitsToBytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// An odd byte count is rounded down, so a trailing single byte is dropped.
std::u16string BytesToUnits(std::string_view bytes) {
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

// The text and CDATA children in document order.
std::u16string ElementText(const CXMLElement& element) {
  std::u16string text;
  for (const auto& child : element.children) {
    // Only direct text and CDATA children count, so `<X>a<b>c</b></X>` yields "a".
    if (child->IsContent()) text += static_cast<const CXMLContent&>(*child).text;
    if (child->IsCData()) text += static_cast<const CXMLCData&>(*child).text;
  }
  return text;
}

// Everything inside the element, markup included.
std::u16string ElementMarkup(const CXMLElement& element) {
  std::u16string markup;
  // Keeps the children with their tags, so the same entry gives "a" followed by the b element,
  // without the entry's own tags.
  for (const auto& child : element.children) child->Write(markup, 0, 0);
  return markup;
}

// The stored value of one entry of a kind; false to skip the entry.
bool EntryValue(std::u16string_view kind, const CXMLElement& entry, std::string& value) {
  if (kind == kString) {
    value = UnitsToBytes(ElementText(entry));
    return true;
  }
  if (kind == kHtml) {
    value = UnitsToBytes(ElementMarkup(entry));
    return true;
  }
  // Any other kind reaching here is BITMAP, as Load passes only the three known kinds; a failed
  // base64 decode skips the entry.
  return Base64DecodeRuns(ElementText(entry), value);
}

uint32_t ReadU32(const unsigned char* p) {
  // Little-endian; the top byte is widened to uint32_t first so the shift by 24 never goes through
  // signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t ReadU16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;

}  // namespace

CResourceManager& CResourceManager::Instance() {
  // A function-local static, so C++ initializes it once even when first used from several threads.
  static CResourceManager instance;
  return instance;
}

bool CResourceManager::Load(std::u16string_view document) {
  CXMLDocument xml;
  if (!xml.Parse(document) || !xml.root || xml.root->name != kRoot) return false;
  // Built unlocked so parsing never blocks lookups; a repeated group of one kind fills the same
  // Entries map, and a later name overwrites an earlier one.
  std::map<std::u16string, Entries, std::less<>> kinds;
  for (const auto& node : xml.root->children) {
    if (!node->IsElement()) continue;
    const auto& group = static_cast<const CXMLElement&>(*node);
    // A known group with no usable entry still leaves its kind present but empty.
    if (group.name != kString && group.name != kBitmap && group.name != kHtml) continue;
    Entries& entries = kinds[group.name];
    for (const auto& child : group.children) {
      if (!child->IsElement()) continue;
      const auto& entry = static_cast<const CXMLElement&>(*child);
      std::string value;
      if (EntryValue(group.name, entry, value)) entries[entry.name] = std::move(value);
    }
  }
  // The lock is declared after `kinds`, so it is released before `kinds`, now holding the previous
  // entries, is destroyed.
  std::unique_lock lock(mutex_);
  kinds_.swap(kinds);
  return true;
}

bool CResourceManager::Lookup(std::u16string_view kind, std::u16string_view name,
                              std::string& bytes) const {
  std::shared_lock lock(mutex_);
  const auto k = kinds_.find(kind);
  if (k == kinds_.end()) return false;
  const auto e = k->second.find(name);
  if (e == k->second.end()) return false;
  bytes = e->second;
  return true;
}

bool CResourceManager::GetString(std::u16string_view name, std::u16string& text) const {
  std::string bytes;
  if (!Lookup(kString, name, bytes)) return false;
  text = BytesToUnits(bytes);
  return true;
}

bool CResourceManager::GetHtml(std::u16string_view name, std::u16string& text) const {
  std::string bytes;
  if (!Lookup(kHtml, name, bytes)) return false;
  text = BytesToUnits(bytes);
  return true;
}

bool CResourceManager::GetBitmap(std::u16string_view name, CResourceBitmap& bitmap) const {
  std::string bytes;
  return Lookup(kBitmap, name, bytes) && DecodeBitmap(bytes, bitmap);
}

bool CResourceManager::DecodeBitmap(std::string_view bytes, CResourceBitmap& bitmap) {
  // A file header is recognised only by its "BM" signature; without one the bytes must begin with
  // the information header.
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    if (bytes.size() < kFileHeaderSize) return false;
    bytes.remove_prefix(kFileHeaderSize);
  }
  if (bytes.size() < kInfoHeaderSize) return false;
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
  if (ReadU32(header) < kInfoHeaderSize) return false;
  const auto width = static_cast<int32_t>(ReadU32(header + 4));
  const auto height = static_cast<int32_t>(ReadU32(header + 8));
  const uint16_t bits = ReadU16(header + 14);
  const uint32_t compression = ReadU32(header + 16);
  const bool plain = compression == kRgb || (compression == kBitFields && bits == 32);
  // A negative height marks top-down rows; INT32_MIN is refused because its magnitude does not fit
  // the int32_t height stored below.
  if (!plain || (bits != 24 && bits != 32) || width <= 0 || height == 0 || height == INT32_MIN) {
    return false;
  }
  const bool bottom_up = height > 0;
  const uint64_t rows = bottom_up ? height : -static_cast<int64_t>(height);
  // Rows are padded to four bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const std::string_view pixels = bytes.substr(kInfoHeaderSize);
  // Compared by division so rows * stride cannot overflow; stride is at least 4 because width is
  // positive and bits at least 24.
  if (rows > pixels.size() / stride) return false;

  CResourceBitmap out;
  out.width = width;
  out.height = static_cast<int32_t>(rows);
  out.pixels.resize(static_cast<size_t>(width) * rows);
  const size_t step = bits / 8;
  // Bottom-up data is flipped so output row 0 is the top row.
  for (uint64_t y = 0; y < rows; ++y) {
    const uint64_t source_row = bottom_up ? rows - 1 - y : y;
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + source_row * stride;
    for (int32_t x = 0; x < width; ++x, p += step) {
      const uint32_t alpha = bits == 32 ? p[3] : 0xFF;
      // Source bytes are B, G, R, then A at 32 bits; 24-bit pixels get alpha 0xFF.
      out.pixels[y * width + x] = alpha << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
  }
  // `bitmap` is assigned only here, so every false return leaves it unchanged.
  bitmap = std::move(out);
  return true;
}

}  // namespace scrivora
