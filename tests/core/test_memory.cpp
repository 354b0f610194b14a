// Blocks the core hands to plug-ins: a null result always means failure, so
// even an empty request gets a block of its own.
#include <gtest/gtest.h>

#include "services.h"

namespace {

TEST(Memory, EmptyRequestsGiveDistinctBlocksAndNullFreeIsHarmless) {
  void* first = core::MemAlloc(0, 1);
  void* second = core::MemAlloc(0, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  core::MemFree(first);
  core::MemFree(second);
  core::MemFree(nullptr);
}

}  // namespace
