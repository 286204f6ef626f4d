#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/srbase.h"
#include "store/tran.h"

// The service's published limits, checked before a commit writes anything so
// that nothing that cannot be uploaded is ever stored. Lengths count UTF-16
// units; patterns are matched against the UTF-8 text.
namespace scrivora {

// One text rule: allowed length and the pattern the whole text must match.
struct TextLimit {
  uint32_t min;
  uint32_t max;
  const char* pattern;
};

namespace limits {
inline constexpr TextLimit kNoteTitle = {
    1, 255, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,253}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr uint32_t kNoteContentMin = 0;
inline constexpr uint32_t kNoteContentMax = 5242880;
inline constexpr TextLimit kTagName = {
    1, 100, "^[^,\\p{Cc}\\p{Z}]([^,\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^,\\p{Cc}\\p{Z}])?$"};
inline constexpr TextLimit kNotebookName = {
    1, 100, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextLimit kPublishingUri = {1, 255, "^[a-zA-Z0-9.~_+-]{1,255}$"};
inline constexpr std::u16string_view kReservedUris[] = {u".."};
inline constexpr TextLimit kNotebookDescription = {
    1, 200, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,198}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextLimit kSavedSearchName = {
    1, 100, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextLimit kSavedSearchQuery = {0, 1024, "^[^\\p{Cc}\\p{Zl}\\p{Zp}]{0,1024}$"};
inline constexpr uint32_t kTagsPerNote = 100;
inline constexpr uint32_t kResourcesPerNote = 1000;
inline constexpr uint32_t kTagsInStore = 100000;
inline constexpr uint32_t kSavedSearchesInStore = 100;
inline constexpr uint32_t kNotesInSyncedNotebooks = 100000;
inline constexpr uint32_t kSyncedNotebooks = 100;
inline constexpr uint32_t kResourceDataSize = 26214400;
}  // namespace limits

// Results of a text check.
enum class LimitCheck : int32_t {
  Ok = 0,
  Empty = 1,
  TooShort = 2,
  TooLong = 3,
  InvalidCharacters = 4,
  InvalidValue = 5,
};

// "OK", "can't be empty", … ; "code: %d" for any other value.
std::string LimitCheckText(int32_t code);

// Length first (Empty when the minimum is below 2, else TooShort; TooLong),
// then the pattern (InvalidCharacters). Each pattern is compiled once per
// process. Thread-safe.
LimitCheck CheckText(std::u16string_view text, const TextLimit& limit);
// As CheckText, and InvalidValue for a text found exactly in `reserved`.
LimitCheck CheckTextInSet(std::u16string_view text,
                          std::initializer_list<std::u16string_view> reserved,
                          const TextLimit& limit);

// Checks every created or modified note, tag, notebook, saved search and
// resource of the unit of work, in uid order, then the store-wide counts.
// On the first failure: false with TRAN_LIMIT_CHECK_FAILED and the message in
// the unit of work's error text.
bool ValidateTran(CTran& tran);

// The limit validation of every commit, unless the commit skips it (0x8).
class CLimitsStage final : public ICommitStage {
 public:
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
};

}  // namespace scrivora
