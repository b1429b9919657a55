/*
 * Checks the float to 16-bit conversion on single values and through the callback body, without a
 * device.
 */
#include "quor-core/playback/output.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_core::playback {
namespace {

TEST(Output, SixteenBitSamples) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Half scale is 16383.5, cut toward zero on both sides.
  for (const Case c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{2.0f, 32767}, Case{-7.0f, -32767},
                       Case{0.5f, 16383}, Case{-0.5f, -16383}, Case{0.0f, 0}, Case{std::nanf(""), 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_i16(c.in), c.out);
  }
  std::vector<float> scratch;
  // Prefilled with 5, which this render never produces, so an unwritten value fails the
  // comparison.
  std::vector<std::int16_t> out(4, 5);
  render_i16(
      [](float* o, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) o[i] = i % 2 ? -1.0f : 1.0f;
      },
      out.data(), out.size(), scratch);
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32767, 32767, -32767}));
}

}  // namespace
}  // namespace quor_core::playback
