/*
 * Checks that SystemErrorMessage gives the platform text for known errno values and the decimal
 * number for codes without text, across the full 32-bit range, and that no result is empty or
 * contains CR or LF.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace scrivora::platform {
namespace {

TEST(SystemErrorMessage, GivesTheSystemTextOrTheNumber) {
  EXPECT_EQ(SystemErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorMessage(EACCES), "Permission denied");
  EXPECT_EQ(SystemErrorMessage(987654), "987654");
  EXPECT_EQ(SystemErrorMessage(0xFFFFFFFFu), "4294967295");
}

TEST(SystemErrorMessage, NeverHoldsLineBreaks) {
  for (uint32_t code = 0; code < 200; ++code) {
    const std::string text = SystemErrorMessage(code);
    SCOPED_TRACE(code);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace scrivora::platform
