#include "quor-core/structure/beat_grid.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

std::vector<double> grid_every(double step, double from, double to) {
  std::vector<double> out;
  for (int i = 0; from + i * step <= to + 1e-9; ++i) out.push_back(from + i * step);
  return out;
}

const std::vector<float> kQuietLogits(2000, -5.0F);

TEST(BeatPeriod, FindsThePeriodAndFoldsOnlyWithSupport) {
  EXPECT_NEAR(*beat_period(grid_every(0.5, 0, 19.5)), 0.5, 1e-12);
  // 60 beats a minute: nothing near 0.5 s, so the slow period stands.
  EXPECT_NEAR(*beat_period(grid_every(1.0, 0, 30)), 1.0, 1e-12);
  // A candidate halfway between each pair moves the peak to 0.5 s.
  EXPECT_NEAR(*beat_period(grid_every(0.5, 0, 30)), 0.5, 1e-12);
  EXPECT_FALSE(beat_period(grid_every(0.5, 0, 3.5)));  // 7 intervals
  EXPECT_TRUE(beat_period(grid_every(0.5, 0, 4.0)));   // 8
  EXPECT_FALSE(beat_period(grid_every(0.1, 0, 10)));   // no interval above 0.2 s
}

// Candidates every `beat` seconds for 40 s, in stretches of `on` beats found one by one and then
// `skipped` beats of which only every other one is found: with 12 and 20, twelve intervals of a
// beat to every ten of two beats.
std::vector<double> every_other_in_stretches(double beat, std::size_t on, std::size_t skipped) {
  std::vector<double> out;
  for (std::size_t k = 0; beat * static_cast<double>(k) < 40.0; ++k) {
    if (k % (on + skipped) < on || k % 2 == 0) out.push_back(beat * static_cast<double>(k));
  }
  return out;
}

TEST(BeatPeriod, ABeatTrackedAsOftenAsItsHalfSpeedIsThePeriod) {
  struct Case {
    const char* name;
    double beat;
    std::size_t on;
    std::size_t skipped;
    double want;
  };
  const std::vector<Case> cases = {
      // The histogram, weighing intervals by length, peaks at 0.75 s here.
      {"160 BPM, one by one a little more often", 0.375, 12, 20, 0.375},
      {"160 BPM, every other beat more often", 0.375, 8, 24, 0.75},
      // Halving it would give a beat faster than 210 a minute.
      {"240 BPM, one by one a little more often", 0.25, 12, 20, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto period = beat_period(every_other_in_stretches(c.beat, c.on, c.skipped));
    ASSERT_TRUE(period);
    EXPECT_NEAR(*period, c.want, 1e-9);
  }
}

TEST(TrackBeats, RegularCandidatesGiveTheirStraightLine) {
  const auto t = grid_every(0.5, 0, 19.5);
  const auto grid = track_beats(t, kQuietLogits, std::nullopt, 0, 19.5);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->times.size(), t.size());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(grid->times[i], t[i], 1e-9);
  EXPECT_EQ(std::ranges::count(grid->guessed, true), 0);

  // One guessed beat past the last candidate when the music lasts to 20 s.
  const auto longer = track_beats(t, kQuietLogits, std::nullopt, 0, 20.0);
  ASSERT_TRUE(longer);
  ASSERT_EQ(longer->times.size(), t.size() + 1);
  EXPECT_NEAR(longer->times.back(), 20.0, 1e-9);
  EXPECT_TRUE(longer->guessed.back());

  // Candidates from 0.49 s: the beat due 10 ms before the file starts is placed at 0, not lost.
  const auto early = track_beats(grid_every(0.5, 0.49, 19.99), kQuietLogits, std::nullopt, 0, 19.99);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->times.front(), 0.0);
  EXPECT_TRUE(early->guessed.front());
  EXPECT_NEAR(early->times[1], 0.49, 1e-9);

  EXPECT_FALSE(track_beats(grid_every(0.5, 0, 7.0), kQuietLogits, std::nullopt, 0, 7.0));  // 15 candidates
  EXPECT_TRUE(track_beats(grid_every(0.5, 0, 7.5), kQuietLogits, std::nullopt, 0, 7.5));   // 16
}

TEST(TrackBeats, GapsAreGuessedUnlessALogitPeakIsThere) {
  std::vector<double> t;
  for (double v : grid_every(0.5, 0, 29.5)) {
    if (v <= 10.0 || v >= 12.0) t.push_back(v);  // 10.5, 11.0, 11.5 missing
  }
  const auto grid = track_walk(t, kQuietLogits, false, 0, 29.5, 0.5);
  ASSERT_EQ(grid.times.size(), 60U);
  EXPECT_EQ(std::ranges::count(grid.guessed, true), 3);
  EXPECT_TRUE(grid.guessed[21]);
  EXPECT_NEAR(grid.times[21], 10.5, 1e-9);

  std::vector<float> logits = kQuietLogits;
  logits[527] = 1.0F;  // 10.54 s, within 0.15 periods of 10.5
  const auto with_peak = track_walk(t, logits, false, 0, 29.5, 0.5);
  // The peak's beat is found; the backward walk's period leans a little longer after it, so its
  // last step falls just short of 0 and the grid starts at 0.5.
  const auto after_ten = std::ranges::find_if(with_peak.times, [](double v) { return v > 10.0 + 1e-9; });
  ASSERT_NE(after_ten, with_peak.times.end());
  EXPECT_NEAR(*after_ten, 10.54, 1e-9);
  EXPECT_FALSE(with_peak.guessed[static_cast<std::size_t>(after_ten - with_peak.times.begin())]);
  EXPECT_EQ(std::ranges::count(with_peak.guessed, true), 2);
}

TEST(TrackBeats, DrumAttacksMoveASteadyGrid) {
  const auto t = grid_every(0.5, 1.0, 20.5);
  std::vector<float> drums(22050 * 22, 0.0F);
  for (double beat : t) {
    const auto hit = static_cast<std::size_t>((beat + 0.010) * 22050);
    for (std::size_t i = 0; i < 300; ++i) drums[hit + i] = 0.8F;
  }
  const auto grid = track_beats(t, kQuietLogits, std::span<const float>(drums), 0.5, 21.0);
  ASSERT_TRUE(grid);
  EXPECT_NEAR(grid->times[2] - t[1], 0.010, 0.0015);
  // Without the drums it stays on the candidates.
  const auto plain = track_beats(t, kQuietLogits, std::nullopt, 0.5, 21.0);
  EXPECT_NEAR(plain->times[2], t[1], 1e-9);
}

TEST(FillBeats, FillsGapsAndExtendsToTheMusic) {
  struct Case {
    double start;
    double end;
    std::vector<double> want;
    std::vector<bool> guessed;
  };
  const std::vector<double> t = {0, 0.5, 1.0, 2.0, 2.5, 3.0};
  const std::vector<Case> cases = {
      {0, 3.0, {0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}, {false, false, false, true, false, false, false}},
      {-1, 3.0, {0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}, {false, false, false, true, false, false, false}},
      {0, 3.2, {0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}, {false, false, false, true, false, false, false}},
      {0,
       3.4,
       {0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5},
       {false, false, false, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    const auto grid = fill_beats(t, c.start, c.end);
    EXPECT_EQ(grid.guessed, c.guessed) << c.end;
    ASSERT_EQ(grid.times.size(), c.want.size()) << c.end;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(grid.times[i], c.want[i], 1e-12);
  }
  const auto lead_in = fill_beats(std::vector<double>{1.0, 1.5, 2.0, 2.5}, 0, 2.5);
  EXPECT_EQ(lead_in.times.front(), 0.0);
  EXPECT_EQ(lead_in.times.size(), 6U);
  // A lead-in beat due 30 ms before the file starts is placed at 0; one due half a beat before it
  // is not placed at all.
  const auto early = fill_beats(std::vector<double>{0.47, 0.97, 1.47, 1.97, 2.47}, 0, 2.5);
  EXPECT_EQ(early.times, (std::vector<double>{0.0, 0.47, 0.97, 1.47, 1.97, 2.47}));
  EXPECT_TRUE(early.guessed.front());
  const auto half = fill_beats(std::vector<double>{0.25, 0.75, 1.25, 1.75, 2.25}, 0, 2.5);
  EXPECT_EQ(half.times.front(), 0.25);
  EXPECT_EQ(fill_beats(std::vector<double>{1, 2, 3}, 0, 10).times, (std::vector<double>{1, 2, 3}));
  // Repeated candidates have no beat length: nothing is filled and the call ends.
  const auto repeated = fill_beats(std::vector<double>{2, 2, 2, 2, 2}, 0, 10);
  EXPECT_EQ(repeated.times.size(), 5U);
}

TEST(ActiveFrames, GateIsThirtyDecibelsUnderTheLoudFrames) {
  EXPECT_EQ(active_frames(std::vector<double>(5, -120.0)), std::vector<bool>(5, false));
  EXPECT_EQ(active_frames(std::vector<double>{-20, -20, -55, -45}),
            (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(active_frames(std::vector<double>{-90, -59, -61}), (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace quor_core::arrange
