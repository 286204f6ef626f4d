// The only file that includes the PCRE2 POSIX header: it renames regcomp and
// friends, and the glibc <regex.h> must never meet it in one unit.
#include "store/posix_regex.h"

#include <pcre2posix.h>

#include <new>

namespace scrivora {

struct PosixRegex {
  regex_t compiled;
};

namespace {
constexpr int kCompileFlags = REG_NOSUB | REG_UTF;  // 0x60
static_assert(kCompileFlags == 0x60);
}  // namespace

void PosixRegexDeleter::operator()(PosixRegex* regex) const {
  if (!regex) return;
  regfree(&regex->compiled);
  std::default_delete<PosixRegex>()(regex);
}

PosixRegexPtr CompilePosixRegex(const char* pattern) {
  auto regex = std::unique_ptr<PosixRegex>(new (std::nothrow) PosixRegex);
  if (!regex) return nullptr;
  if (regcomp(&regex->compiled, pattern, kCompileFlags) != 0) return nullptr;
  return PosixRegexPtr(regex.release());
}

bool PosixRegexMatches(const PosixRegex& regex, const char* text, size_t length) {
  // REG_STARTEND bounds the subject, so a value without its terminator is
  // never read past its end.
  regmatch_t range[1];
  range[0].rm_so = 0;
  range[0].rm_eo = static_cast<regoff_t>(length);
  return regexec(&regex.compiled, text, 1, range, REG_STARTEND) == 0;
}

void FreePosixRegex(void* regex) {
  PosixRegexDeleter()(static_cast<PosixRegex*>(regex));
}

}  // namespace scrivora
