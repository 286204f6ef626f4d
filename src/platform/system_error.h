#pragma once

#include <cstdint>
#include <string>

namespace scrivora::platform {

// The system's message for an error code (an errno value), in the C library's
// language, with every carriage return and line feed removed; the code in
// decimal when the system has no message for it. UTF-8. Thread-safe.
std::string SystemErrorMessage(uint32_t code);

}  // namespace scrivora::platform
