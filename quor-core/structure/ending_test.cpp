#include "quor-core/structure/ending.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

// A mix level series (50 frames a second): hits every half second rising from -20 to -10 dB and
// decaying 1 dB a frame, up to a final hit at `final_at` frames that rises to -5 dB and is then
// shaped by `after` (level of the k-th frame after the hit).
template <typename After>
std::vector<double> end_levels(std::size_t frames, std::size_t final_at, After after) {
  std::vector<double> out(frames, -20.0);
  for (std::size_t hit = 25; hit < final_at; hit += 25) {
    for (std::size_t k = 0; k < 10 && hit + k < final_at; ++k) out[hit + k] = -10.0 - static_cast<double>(k);
  }
  for (std::size_t f = final_at; f < frames; ++f) out[f] = after(f - final_at);
  return out;
}

std::vector<double> end_lines(double first, double step, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(first + step * static_cast<double>(i));
  return out;
}

struct EndSong {
  std::vector<double> levels;
  std::vector<double> bars;
  std::vector<double> bar_db;
  std::vector<std::vector<std::uint8_t>> active;
  std::vector<std::string> groups;
  std::vector<std::vector<double>> group_levels;
  double music_end = 0;
  double duration = 0;

  [[nodiscard]] EndingInput input() const {
    return EndingInput{.levels = levels,
                       .peak_db = -5.0,
                       .duration = duration,
                       .music_end = music_end,
                       .bars = bars,
                       .bar_db = bar_db,
                       .active = &active,
                       .groups = groups,
                       .group_levels = &group_levels,
                       .first = 0};
  }
};

// Twenty bars of level -10 dB, five groups all playing; the ending's levels come from `tail`.
EndSong end_bars(const std::vector<double>& tail) {
  EndSong song;
  song.levels.assign(1000, -10.0);
  song.bars = end_lines(0.0, 1.0, 21);
  song.bar_db.assign(20 - tail.size(), -10.0);
  song.bar_db.insert(song.bar_db.end(), tail.begin(), tail.end());
  song.groups = {"drums", "bass", "keys", "pads", "vocal"};
  song.active.assign(20, std::vector<std::uint8_t>(5, 1));
  song.music_end = 19.0;
  song.duration = 20.0;
  return song;
}

TEST(EndingFade, StepsDropAndPlayers) {
  // Bar 10 one dB under bar 11, then every bar 2 dB under the one before it.
  const std::vector<double> falling = {-11, -10, -12, -14, -16, -18, -20, -22, -24, -26};
  // Bars 8 to 11 level, then the same fall.
  const std::vector<double> level_first = {-10, -10, -10, -10, -12, -14, -16, -18, -20, -22, -24, -26};
  const std::vector<double> uneven = {-11, -10, -18, -18, -26, -26, -34, -34, -42, -42};
  const std::vector<double> too_little = {-11, -10, -11, -12, -13, -14, -15, -16, -17, -18};
  const std::vector<double> last_rises = {-11, -10, -12, -14, -16, -18, -20, -22, -24, -22};
  struct Case {
    const char* name;
    std::vector<double> tail;
    std::size_t leave;  // groups that stop two bars before the end
    std::optional<std::size_t> fade;
  };
  const std::vector<Case> cases = {
      {"a steady fall", falling, 0, 11},
      {"level bars count as steps", level_first, 0, 8},
      {"two of five leave: still playing enough", falling, 2, 11},
      {"three of five leave: instruments leaving", falling, 3, std::nullopt},
      {"uneven steps", uneven, 0, std::nullopt},
      {"a drop under 10 dB", too_little, 0, std::nullopt},
      {"the last bar louder", last_rises, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = end_bars(c.tail);
    for (std::size_t g = 0; g < c.leave; ++g) song.active[18][g] = 0;
    const auto in = song.input();
    EXPECT_EQ(internal::fade_start(in), c.fade);
    const Ending ending = ending_of(in);
    if (c.fade) {
      EXPECT_EQ(ending.kind, "fades out");
      EXPECT_EQ(ending.say, "fades out: cutdowns end on a button");
      EXPECT_EQ(ending.fade_bar, c.fade);
      EXPECT_FALSE(ending.hit || ending.hit_bar || ending.tail || ending.end);
    } else {
      EXPECT_NE(ending.kind, "fades out");
      EXPECT_FALSE(ending.fade_bar);
      EXPECT_TRUE(ending.hit && ending.hit_bar && ending.tail && ending.end);
    }
  }
  // Fewer than six bars after the first sounding bar: no fade.
  auto late = end_bars(falling);
  auto in = late.input();
  in.first = 15;
  EXPECT_FALSE(internal::fade_start(in));
}

TEST(EndingKind, StopsDeadOrRingsOut) {
  struct Case {
    const char* name;
    double fall_per_frame;  // after the final chord has held for `hold` frames
    std::size_t hold;
    const char* kind;
    double end;
  };
  const std::vector<Case> cases = {
      // The chord holds to frame 499 and silence follows: frame 497 is the first loud frame with
      // silence within its next three, and the sound ends there rather than after a decay.
      {"silence within 60 ms", 200.0, 100, "stops dead", 9.94},
      // -0.5 dB a frame reaches 60 dB under the peak after frame 518.
      {"a slow ring-out", 0.5, 0, "real ending", 10.38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndSong song;
    song.levels = end_levels(750, 400, [&](std::size_t k) {
      if (k < c.hold) return -5.0;
      return std::max(-120.0, -5.0 - c.fall_per_frame * static_cast<double>(k + 1 - c.hold));
    });
    song.bars = end_lines(0.0, 2.0, 8);
    song.bar_db.assign(7, -10.0);
    song.active.assign(7, {});
    song.music_end = 10.0;
    song.duration = 15.0;
    const Ending ending = ending_of(song.input());
    EXPECT_EQ(ending.kind, c.kind);
    EXPECT_EQ(ending.hit, 8.0);
    EXPECT_EQ(ending.hit_bar, 4U);
    EXPECT_EQ(ending.end, c.end);
    EXPECT_EQ(ending.tail, std::rint(1000.0 * (c.end - 8.0)) / 1000.0);
    EXPECT_FALSE(ending.fade_bar);
  }
  EXPECT_EQ(ending_of(EndSong{}.input()).kind, "real ending");
}

TEST(EndingHit, BarToleranceAndGroupHits) {
  const auto ring = [](std::size_t k) { return std::max(-120.0, -5.0 - 0.5 * static_cast<double>(k)); };
  struct Case {
    const char* name;
    double line;          // the bar line near the hit
    std::size_t drum_at;  // frame of the drums' last hit; 0 for no drums
    double hit;
    std::uint64_t hit_bar;
  };
  const std::vector<Case> cases = {
      {"hit 20 ms before a bar line", 8.02, 0, 8.0, 4},
      {"hit 60 ms before a bar line", 8.06, 0, 8.0, 3},
      {"drum hit 40 ms later: kept", 8.5, 402, 8.0, 3},
      {"drum hit 60 ms later: replaces", 8.5, 403, 8.06, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndSong song;
    song.levels = end_levels(750, 400, ring);
    song.bars = {0.0, 2.0, 4.0, 6.0, c.line, 10.0, 12.0};
    song.bar_db.assign(6, -10.0);
    song.active.assign(6, {});
    song.music_end = 10.4;
    song.duration = 15.0;
    if (c.drum_at != 0) {
      song.groups = {"drums"};
      std::vector<double> drums(750, -40.0);
      for (std::size_t f = 25; f < 400; f += 25) drums[f] = -30.0;
      for (std::size_t f = c.drum_at; f < c.drum_at + 40; ++f) drums[f] = -10.0;
      song.group_levels = {drums};
      song.active.assign(6, {1});
    }
    const Ending ending = ending_of(song.input());
    EXPECT_EQ(ending.hit, c.hit);
    EXPECT_EQ(ending.hit_bar, c.hit_bar);
  }
}

}  // namespace
}  // namespace quor_core::arrange
