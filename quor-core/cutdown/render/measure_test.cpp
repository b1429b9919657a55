#include "quor-core/cutdown/render/measure.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::render {
namespace {

constexpr std::uint32_t kMeasureRate = 8000;

std::vector<float> measure_sine(double seconds, double hz, float left, float right,
                                std::uint32_t rate = kMeasureRate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate) * 2);
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    const auto v = static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(i) / rate));
    out[2 * i] = left * v;
    out[2 * i + 1] = right * v;
  }
  return out;
}

TEST(JoinMeasure, LoudnessOfKnownSignals) {
  // A full-scale 997 Hz sine in one channel of 48 kHz audio reads -3.01 LUFS.
  EXPECT_NEAR(loudness(measure_sine(2.0, 997.0, 1.0F, 0.0F, 48000), 48000), -3.01, 0.05);
  EXPECT_NEAR(loudness(measure_sine(2.0, 997.0, 1.0F, 1.0F, 48000), 48000), 0.0, 0.05);
  EXPECT_EQ(loudness(measure_sine(0.049, 997.0, 1.0F, 1.0F), kMeasureRate), -120.0);
}

TEST(JoinMeasure, BandShapes) {
  ShapeContext context;
  const std::vector<float> silence(2 * 4000, 0.0F);
  EXPECT_FALSE(band_shape(silence, kMeasureRate, 0, 1023, context).has_value());
  const auto quiet = band_shape(silence, kMeasureRate, -50, 4000, context);
  ASSERT_TRUE(quiet.has_value());
  for (double v : *quiet) EXPECT_TRUE(std::isnan(v));
  const auto tone = measure_sine(1.0, 440.0, 0.5F, 0.5F);
  const auto shape = band_shape(tone, kMeasureRate, 0, 8000, context);
  ASSERT_TRUE(shape.has_value());
  // The 440 Hz band (band 11 of 60 Hz to 3999 Hz) is the strongest; bands far from it fall more
  // than 60 dB under and drop out.
  std::size_t strongest = 0;
  for (std::size_t k = 0; k < kShapeBands; ++k) {
    if (!std::isnan((*shape)[k]) && (std::isnan((*shape)[strongest]) || (*shape)[k] > (*shape)[strongest]))
      strongest = k;
  }
  EXPECT_EQ(strongest, 11U);
  EXPECT_TRUE(std::isnan((*shape)[23]));
  EXPECT_EQ(tone_change(tone, kMeasureRate, context, 0.5), 0.0);
  // A tone over a noise floor that changes pitch at 0.5 s changes the shape; the same tone doesn't.
  auto before = measure_sine(1.0, 440.0, 0.5F, 0.5F);
  auto after = measure_sine(1.0, 1500.0, 0.5F, 0.5F);
  std::uint32_t seed = 5;
  for (std::size_t i = 0; i < before.size(); ++i) {
    seed = seed * 1664525U + 1013904223U;
    const float noise = 0.01F * (static_cast<float>(seed >> 8) / 8388608.0F - 1.0F);
    before[i] += noise;
    after[i] += noise;
  }
  std::vector<float> spliced(before.begin(), before.begin() + 8000);
  spliced.insert(spliced.end(), after.begin() + 8000, after.end());
  EXPECT_GT(tone_change(spliced, kMeasureRate, context, 0.5), 1.5);
  EXPECT_LT(tone_change(before, kMeasureRate, context, 0.5), 1.5);
}

TEST(JoinMeasure, ClicksAgainstTheSongsOwnSteps) {
  const auto song = measure_sine(4.0, 100.0, 0.5F, 0.5F);
  // An edit that is the song itself: no click, no level step, no tone change.
  const RenderedJoin same{{}, 2.0, 2.0, 2.0, 0.0, 0.0, 0.0, false};
  const auto smooth = measure_joins(song, song, kMeasureRate, std::span(&same, 1));
  ASSERT_EQ(smooth.size(), 1U);
  EXPECT_FALSE(smooth[0].click);
  EXPECT_TRUE(smooth[0].level_ok);
  EXPECT_TRUE(smooth[0].tone_ok);
  EXPECT_FALSE(bad(smooth[0]));
  // A jump of 0.5 at 2 s in the edit clicks.
  auto jumped = song;
  for (std::size_t i = 2 * kMeasureRate; i < jumped.size() / 2; ++i) {
    jumped[2 * i] += 0.5F;
    jumped[2 * i + 1] += 0.5F;
  }
  const auto clicked = measure_joins(jumped, song, kMeasureRate, std::span(&same, 1));
  EXPECT_TRUE(clicked[0].click);
  EXPECT_GT(clicked[0].step, clicked[0].ref_step);
  // A silent song makes any step above 0.0001 a click; a join at the very end measures 0.
  const std::vector<float> silent(song.size(), 0.0F);
  const RenderedJoin end{{}, 1.0, 1.0, 4.0, 0.0, 0.0, 0.0, false};
  const auto at_end = measure_joins(song, silent, kMeasureRate, std::span(&end, 1));
  EXPECT_EQ(at_end[0].step, 0.0);
  EXPECT_EQ(at_end[0].ref_step, 0.0);
}

TEST(JoinMeasure, FixesUntilGivingUp) {
  arrange::StructureMap map;
  for (int i = 0; i <= 20; ++i) map.bars.push_back(2.0 * i);
  map.ending.hit = 38.0;
  map.ending.end = 40.0;
  const auto keys = measure_sine(40.0, 100.0, 0.5F, 0.5F);
  const std::vector<float> silent(keys.size(), 0.0F);
  Candidate c;
  c.segments = {{2, 8}, {14, 20}};
  c.end_kind = "real";
  // Measured against silence every join clicks, however long its crossfade.
  const MixTypeAudio live[] = {{"full", {{0, keys, "keys"}}, silent}};
  const auto round = render_mix_types(live, map, kMeasureRate, c, {1.0}, 24.0, true);
  ASSERT_TRUE(round.has_value());
  EXPECT_FALSE(round->clean);
  EXPECT_FALSE(round->tails);
  EXPECT_EQ(round->fixes,
            (std::vector<std::string>{"join 1: crossfade x3", "join 1: crossfade x9", "tails off"}));
  EXPECT_EQ(round->crossfades, std::vector<double>{9.0});
  ASSERT_EQ(round->results.size(), 1U);
  EXPECT_EQ(round->results[0].name, "full");

  // Measured against the song itself the crossfaded join is clean at once.
  const MixTypeAudio own[] = {{"full", {{0, keys, "keys"}}, keys}};
  const auto clean = render_mix_types(own, map, kMeasureRate, c, {1.0}, 24.0, true);
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->clean) << (clean->fixes.empty() ? "" : clean->fixes[0]);
  EXPECT_TRUE(clean->fixes.empty());
}

}  // namespace
}  // namespace quor_core::cutdown::render
