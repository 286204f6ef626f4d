#include "platform/system_error.h"

#include <climits>
#include <cstring>

namespace scrivora::platform {

std::string SystemErrorMessage(uint32_t code) {
  // strerror_r invents "Unknown error N" for codes it does not know; the
  // description table tells the two apart.
  if (code > INT_MAX || !strerrordesc_np(static_cast<int>(code))) return std::to_string(code);
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\r' && *p != '\n') out.push_back(*p);
  }
  return out.empty() ? std::to_string(code) : out;
}

}  // namespace scrivora::platform
