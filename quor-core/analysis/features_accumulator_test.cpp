#include "quor-core/analysis/features_accumulator.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quor_core::features {
namespace {

TEST(FeatureAccumulatorTest, CountsWholeFramesAndMeasuresNothingYet) {
  auto acc = FeatureAccumulator::with_beats(48000, BeatMode::Music);
  const std::vector<float> block(7, 0.5f);
  acc.push_interleaved(block, 2);  // three frames; the odd sample is a partial frame
  acc.push_interleaved(block, 0);  // 0 channels counts as mono
  acc.push_interleaved({}, 2);
  EXPECT_EQ(acc.frames(), 10u);
  EXPECT_EQ(acc.sample_rate(), 48000u);
  EXPECT_EQ(acc.beat_mode(), BeatMode::Music);

  // Without the signal analysis there is nothing to report: no record (an empty one would read
  // as measured) and no tagger scores, however many blocks the tagger was offered.
  const Finished done = std::move(acc).finish_with_tags(3);
  EXPECT_FALSE(done.features);
  EXPECT_FALSE(done.scores);
}

}  // namespace
}  // namespace quor_core::features
