// Loudness presets and the words for a distance from the target.
#include "quor-core/delivery/loudness.hpp"

#include <gtest/gtest.h>

namespace quor_core::delivery {
namespace {

TEST(LoudnessPresets, DescribeOffset) {
  EXPECT_EQ(loudness::describe_offset(-14.04, -14), "on target");
  EXPECT_EQ(loudness::describe_offset(-16.2, -14), "2.2 LU quieter than the target");
  EXPECT_EQ(loudness::describe_offset(-13.95, -14), "0.1 LU louder than the target");
  EXPECT_FALSE(loudness::preset_by_id("EBU-R128"));
  EXPECT_EQ(loudness::presets().size(), 11u);
}

}  // namespace
}  // namespace quor_core::delivery
