// The release mechanism behind FreeMem and the vector exports, driven through
// the library's exported functions with handles made the way the library
// makes them.
#include "api/handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "api/marshal.h"
#include "scrivora/scrivora.h"

namespace scrivora::api {
namespace {

struct Counted {
  explicit Counted(int* destroyed, std::string name)
      : destroyed(destroyed), name(std::move(name)) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
  std::string name;  // owns heap memory: a skipped destructor shows as a leak
};

struct Throws {
  Throws() { throw std::runtime_error("constructor fails"); }
};

TEST(HandleRelease, ReleaseRunsTheDestructorOnce) {
  int destroyed = 0;
  Counted* c = NewHandle<Counted>(&destroyed, std::string(100, 'x'));
  EXPECT_EQ(c->name.size(), 100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(std::max_align_t), 0u);
  FreeMem(c);
  EXPECT_EQ(destroyed, 1);
  FreeMem(nullptr);
  ReleaseHandle(nullptr);
}

TEST(HandleRelease, FailedConstructionLeaksNothing) {
  EXPECT_THROW(NewHandle<Throws>(), std::runtime_error);
}

TEST(HandleRelease, PlainBlocksAreReleasedToo) {
  void* block = NewHandleBlock(64);
  std::memset(block, 0xAB, 64);
  FreeMem(block);
  FreeMem(NewHandleBlock(0));
}

TEST(VectorExport, ToArrayCopiesAndKeepsTheVector) {
  struct Case {
    std::vector<uint32_t> values;
  } cases[] = {{{}}, {{7}}, {{1, 2, 3, 0xFFFFFFFE}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    auto* vector = NewHandle<SR_UINT_VECTOR>(SR_UINT_VECTOR{c.values});
    uint32_t count = 99;
    uint32_t* array = VectorToArray(vector, &count);
    ASSERT_EQ(count, c.values.size());
    if (c.values.empty()) {
      EXPECT_EQ(array, nullptr);
    } else {
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(std::vector<uint32_t>(array, array + count), c.values);
    }
    EXPECT_EQ(vector->values, c.values);  // still the caller's
    CoTaskMemFree(array);
    FreeMem(vector);
  }
}

TEST(VectorExport, ByValToArrayReleasesTheVector) {
  auto* vector = NewHandle<SR_UINT_VECTOR>(SR_UINT_VECTOR{{5, 6}});
  uint32_t count = 0;
  uint32_t* array = VectorByValToArray(vector, &count);  // a leak here fails the ASan build
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(array[0], 5u);
  EXPECT_EQ(array[1], 6u);
  CoTaskMemFree(array);

  vector = NewHandle<SR_UINT_VECTOR>(SR_UINT_VECTOR{{1}});
  EXPECT_EQ(VectorByValToArray(vector, nullptr), nullptr);  // no count: no array, still released
}

}  // namespace
}  // namespace scrivora::api
