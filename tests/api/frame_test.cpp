// The failure frame: what an export returns and what its flag becomes when
// its body throws, and that nothing else touches the flag.
#include "api/frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace scrivora::api {
namespace {

TEST(FailureFrame, ExceptionsSetTheFlagAndGiveTheZeroResult) {
  // Each case gives the body, whether SyncFrame or Frame runs it, the flag preset, the expected
  // result and flag afterwards, and a text that must appear on stderr; an empty text is found in
  // any output.
  struct Case {
    const char* name;
    std::function<int()> body;
    bool sync;
    int flag;  // preset by the caller
    int result;
    int flag_after;
    const char* stderr_has;
  } cases[] = {
      {"no exception", [] { return 7; }, false, 0, 7, 0, ""},
      {"flag never cleared", [] { return 7; }, false, 5, 7, 5, ""},
      {"database exception",
       []() -> int { throw CDBException(CDBException::CantGetStatement, "\"SELECT\", error: x"); },
       false, 0, 0, 1, "Database exception: CantGetStatement \"SELECT\", error: x"},
      {"standard exception", []() -> int { throw std::runtime_error("broken"); }, false, 0, 0, 1,
       "broken"},
      {"anything thrown", []() -> int { throw 42; }, false, 0, 0, 1, ""},
      {"sync family", []() -> int { throw std::runtime_error("sync"); }, true, 0, 0, 2, "sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int flag = c.flag;
    testing::internal::CaptureStderr();
    // Frame writes 1 to the flag on any exception and SyncFrame writes 2; neither clears a preset
    // value when the body returns normally, as the case with 5 shows.
    const int result = c.sync ? SyncFrame(&flag, c.body) : Frame(&flag, c.body);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(flag, c.flag_after);
    EXPECT_NE(stderr_text.find(c.stderr_has), std::string::npos) << stderr_text;
  }
}

TEST(FailureFrame, ZeroOfEveryResultTypeAndNoFlag) {
  // Guarded takes no flag; on a throw it returns the value-initialised result of the body's type:
  // nullptr, false or 0.0, and nothing for void.
  auto fail = [] { throw std::runtime_error("x"); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(Guarded([&]() -> void* {
              fail();
              return &fail;
            }),
            nullptr);
  EXPECT_FALSE(Guarded([&]() -> bool {
    fail();
    return true;
  }));
  EXPECT_EQ(Guarded([&]() -> double {
              fail();
              return 1.5;
            }),
            0.0);
  Guarded([&] { fail(); });  // void
  // A null flag pointer is accepted: the zero result still comes back and nothing is written.
  int* no_flag = nullptr;
  EXPECT_EQ(Frame(no_flag,
                  [&]() -> int {
                    fail();
                    return 1;
                  }),
            0);
  // Stderr is captured only to keep the logged exceptions out of the test output.
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace scrivora::api
