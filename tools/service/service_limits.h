#pragma once

#include <cstdint>
#include <string_view>

namespace scrivora::service {

// A rule for a text the service stores: its length in UTF-16 code units and a
// pattern the whole text must match.
struct TextRule {
  int32_t minLength;
  int32_t maxLength;
  const char* pattern;  // null: any text of a fitting length
};

// The service's published limits on names and texts.
inline constexpr TextRule kNoteTitleRule = {
    1, 255, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,253}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextRule kNoteContentRule = {0, 5242880, nullptr};
inline constexpr TextRule kTagNameRule = {
    1, 100, "^[^,\\p{Cc}\\p{Z}]([^,\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^,\\p{Cc}\\p{Z}])?$"};
inline constexpr TextRule kNotebookNameRule = {
    1, 100, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextRule kPublishingUriRule = {1, 255, "^[a-zA-Z0-9.~_+-]{1,255}$"};
inline constexpr std::string_view kReservedPublishingUris[] = {".."};
inline constexpr TextRule kPublishingDescriptionRule = {
    1, 200, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,198}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextRule kSearchNameRule = {
    1, 100, "^[^\\p{Cc}\\p{Z}]([^\\p{Cc}\\p{Zl}\\p{Zp}]{0,98}[^\\p{Cc}\\p{Z}])?$"};
inline constexpr TextRule kSearchQueryRule = {0, 1024, "^[^\\p{Cc}\\p{Zl}\\p{Zp}]{0,1024}$"};

// Whether `text` is well-formed UTF-8 that keeps to the rule. Thread-safe.
bool FollowsRule(std::string_view text, const TextRule& rule);

}  // namespace scrivora::service
