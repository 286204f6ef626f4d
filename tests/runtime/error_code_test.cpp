/*
 * Tests that ErrorName maps codes to table names, gives LAST at 115 and <unknown> above it, and
 * that the last error is kept per thread: a worker starts at NONE, and its change does not reach
 * the caller.
 */
#include "runtime/error_code.h"

#include <gtest/gtest.h>

#include <thread>

namespace scrivora {
namespace {

TEST(ErrorCode, NamesFollowTheTable) {
  EXPECT_STREQ(ErrorName(0), "NONE");
  EXPECT_STREQ(ErrorName(ErrorCode::TRAN_SYNC_ERROR), "TRAN_SYNC_ERROR");
  EXPECT_EQ(static_cast<uint32_t>(ErrorCode::TRAN_SYNC_ERROR), 76u);
  EXPECT_STREQ(ErrorName(114), "QUOTA_EXCEEDED");
  EXPECT_STREQ(ErrorName(115), "LAST");
  EXPECT_STREQ(ErrorName(116), "<unknown>");
  EXPECT_STREQ(ErrorName(0xFFFFFFFF), "<unknown>");
}

TEST(ErrorCode, IsPerThread) {
  SetLastError(ErrorCode::ITEM_NOT_FOUND);
  std::thread([] {
    EXPECT_EQ(LastError(), ErrorCode::NONE);
    SetLastError(ErrorCode::INVALID_PARAM);
  }).join();
  EXPECT_EQ(LastError(), ErrorCode::ITEM_NOT_FOUND);
  EXPECT_STREQ(LastErrorName(), "ITEM_NOT_FOUND");
}

}  // namespace
}  // namespace scrivora
