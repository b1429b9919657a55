/*
 * Pins the tempo text and the gain curve at their edges: rounding, the missing level, the silence
 * floor and the ceiling.
 */
#include "quor-core/session/toolkit/session_numbers.hpp"

#include <gtest/gtest.h>

namespace quor_core::session {
namespace {

TEST(SessionTempoText, ThreeDecimalsWrittenShortest) {
  EXPECT_EQ(session_tempo_text(120.0f), "120");
  EXPECT_EQ(session_tempo_text(92.5f), "92.5");
  // Rounds to 128.000, and the shortest spelling drops the zeros.
  EXPECT_EQ(session_tempo_text(128.0004f), "128");
  EXPECT_EQ(session_tempo_text(99.1239f), "99.124");
}

TEST(LinearGain, UnitySilenceAndTheSixDecibelCeiling) {
  EXPECT_EQ(linear_gain(std::nullopt), 1.0);
  EXPECT_EQ(linear_gain(0.0f), 1.0);
  EXPECT_EQ(linear_gain(-100.0f), 0.0);
  EXPECT_EQ(linear_gain(-250.0f), 0.0);
  EXPECT_NEAR(linear_gain(-6.0f), 0.501187, 1e-6);
  // Exact equality holds because both calls reach the power with 6.0.
  EXPECT_EQ(linear_gain(12.0f), linear_gain(6.0f));
  EXPECT_NEAR(linear_gain(6.0f), 1.995262, 1e-6);
}

}  // namespace
}  // namespace quor_core::session
