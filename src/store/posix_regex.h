#pragma once

#include <cstddef>
#include <memory>

namespace scrivora {

// A regular expression compiled through PCRE2's POSIX interface with
// REG_NOSUB | REG_UTF (0x60): UTF-8 patterns and subjects, case-sensitive
// unless the pattern says otherwise. Only posix_regex.cpp sees the PCRE2
// header, so glibc's engine of the same names can never be linked by mistake.
struct PosixRegex;

struct PosixRegexDeleter {
  void operator()(PosixRegex* regex) const;
};
using PosixRegexPtr = std::unique_ptr<PosixRegex, PosixRegexDeleter>;

// Null when the pattern does not compile (or memory runs out).
PosixRegexPtr CompilePosixRegex(const char* pattern);

// Whether the expression matches the `length` bytes at `text` (which need not
// be NUL-terminated). Invalid UTF-8 in the subject does not match.
bool PosixRegexMatches(const PosixRegex& regex, const char* text, size_t length);

// Frees a compiled expression handed to code that keeps a raw pointer (a
// destructor callback).
void FreePosixRegex(void* regex);

}  // namespace scrivora
