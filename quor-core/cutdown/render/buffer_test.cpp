#include "quor-core/cutdown/render/buffer.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::render {
namespace {

TEST(MakeRoom, GivesCapacityAndKeepsWhatIsHeld) {
  // Past a large page (the system may back it with large pages) and under one (left alone).
  for (const std::size_t count : {std::size_t{3} << 20, std::size_t{100}}) {
    std::vector<float> empty;
    make_room(empty, count);
    EXPECT_TRUE(empty.empty());
    EXPECT_GE(empty.capacity(), count);
    empty.assign(count, 0.5F);
    EXPECT_EQ(empty.back(), 0.5F);

    std::vector<float> held{1.0F, -0.0F, 2.0F};
    make_room(held, count);
    EXPECT_GE(held.capacity(), count);
    EXPECT_EQ(held, (std::vector<float>{1.0F, -0.0F, 2.0F}));
    EXPECT_TRUE(std::signbit(held[1]));
    const float* at = held.data();
    make_room(held, 2);  // already room: nothing moves
    EXPECT_EQ(held.data(), at);
  }
}

TEST(PeakOf, TakesTheLargestMagnitudeAndPassesOverNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    float peak;
  };
  const Case cases[] = {
      {{}, 0.0F},
      {{nan, nan}, 0.0F},
      {{0.5F, -1.25F, nan, 0.75F, 0.1F}, 1.25F},  // past the groups of four, in the rest
      {{nan, 0.2F, -0.3F, 0.1F, 1.0001F}, 1.0001F},
      {{-2.0F, nan, 0.0F, 1.0F, 0.5F, 0.25F, nan}, 2.0F},
      {{std::numeric_limits<float>::infinity(), 1.0F}, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) EXPECT_EQ(peak_of(c.samples), c.peak) << c.samples.size();
}

}  // namespace
}  // namespace quor_core::cutdown::render
