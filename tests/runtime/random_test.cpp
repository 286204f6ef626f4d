// The random source: interrupted calls are retried, short ones continued, and
// any other failure ends the fill instead of looping.
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace scrivora {
namespace {

// What the scripted source does on each call: write `write` bytes of 0xAB, or
// fail with `error`.
struct Step {
  ssize_t write;
  int error;
};
std::vector<Step> g_script;
size_t g_calls = 0;

ssize_t ScriptedSource(void* buffer, size_t length, unsigned int) {
  // Past the script the source keeps failing as its last step did.
  const Step step = g_script[std::min(g_calls, g_script.size() - 1)];
  ++g_calls;
  if (step.write < 0) {
    errno = step.error;
    return -1;
  }
  const size_t n = std::min(length, static_cast<size_t>(step.write));
  std::memset(buffer, 0xAB, n);
  return static_cast<ssize_t>(n);
}

TEST(RandomBytes, RetriesOnlyInterruptedCalls) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool ok;
    size_t calls;
  } cases[] = {
      {"one call", {{16, 0}}, true, 1},
      {"interrupted twice", {{-1, EINTR}, {-1, EINTR}, {16, 0}}, true, 3},
      {"short writes are continued", {{5, 0}, {-1, EINTR}, {11, 0}}, true, 3},
      {"a failure ends it", {{4, 0}, {-1, EIO}}, false, 2},
      {"a source that never works", {{-1, ENOSYS}}, false, 1},
      {"a source that writes nothing", {{0, 0}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = c.script;
    g_calls = 0;
    uint8_t bytes[16] = {};
    EXPECT_EQ(RandomBytes(bytes, ScriptedSource), c.ok);
    EXPECT_EQ(g_calls, c.calls);
    if (c.ok) {
      EXPECT_EQ(bytes[15], 0xAB);
    }
  }
}

TEST(RandomBytes, SystemSourceAndVersion4Guids) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  Guid first, second;
  ASSERT_TRUE(NewRandomGuid(first));
  ASSERT_TRUE(NewRandomGuid(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.data3 >> 12, 4);
  EXPECT_EQ(first.data4[0] & 0xC0, 0x80);
}

}  // namespace
}  // namespace scrivora
