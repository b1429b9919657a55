#include "quor-core/base/expecting_failure.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace quor_core::reports {
namespace {

TEST(ExpectingFailure, NestsAndIsPerThread) {
  ASSERT_FALSE(EXPECTING_FAILURE);
  {
    ExpectingFailure outer;
    {
      ExpectingFailure inner;
      EXPECT_TRUE(EXPECTING_FAILURE);
    }
    EXPECT_TRUE(EXPECTING_FAILURE);  // the inner scope restores the outer mark, not false
    bool other_thread = true;
    std::thread([&] { other_thread = EXPECTING_FAILURE; }).join();
    EXPECT_FALSE(other_thread);
  }
  EXPECT_FALSE(EXPECTING_FAILURE);
}

}  // namespace
}  // namespace quor_core::reports
