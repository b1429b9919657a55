// Times, fixed decimals and list texts of findings.
#include "quor-core/delivery/texts.hpp"

#include <gtest/gtest.h>

namespace quor_core::delivery {
namespace {

// 59.94 stays below the minute while 59.96 and 119.95 carry into the next one. 3600 shows that
// minutes run on past 59, with no hours part.
TEST(Texts, MinutesAndSecondsRoundBeforeSplitting) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00.0"},    {5, "0:05.0"},      {125, "2:05.0"},    {59.94, "0:59.9"}, {59.96, "1:00.0"},
      {65.3, "1:05.3"}, {754.5, "12:34.5"}, {119.95, "2:00.0"}, {4.3, "0:04.3"},   {3600, "60:00.0"},
  };
  // Prints the input on failure, as the cases share one line.
  for (auto [secs, text] : cases) EXPECT_EQ(mmss(secs), text) << secs;
}

TEST(Texts, DecimalsRoundHalfAway) {
  EXPECT_EQ(dec(0.35, 1), "0.4");
  EXPECT_EQ(dec(-8.25, 1), "-8.3");
  // The subtraction isn't exact in binary; rounding to one place hides the remainder.
  EXPECT_EQ(dec(-16.2 - -14.0, 1), "-2.2");
  EXPECT_EQ(signed_dec(0.05, 2), "+0.05");
  EXPECT_EQ(signed_dec(-0.4213, 2), "-0.42");
  EXPECT_EQ(channels_text(1), "mono");
  EXPECT_EQ(channels_text(6), "6 channels");
  EXPECT_EQ(or_list({}), "any");
  EXPECT_EQ(or_list({"WAV"}), "WAV");
  EXPECT_EQ(or_list({"WAV", "AIFF"}), "WAV or AIFF");
  EXPECT_EQ(or_list({"WAV", "AIFF", "FLAC"}), "WAV, AIFF or FLAC");
}

}  // namespace
}  // namespace quor_core::delivery
