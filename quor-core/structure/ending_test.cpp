#include "quor-core/structure/ending.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/structure/bar_levels.hpp"
#include "quor-core/structure/outline.hpp"
#include "quor-core/structure/structure.hpp"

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

// Twenty one-second bars, five groups all playing; bars before the ending at -10 dB, the ending's
// bar levels from `tail`. Every frame level follows its bar with a hit every half second that
// rises 6 dB; from bar `ringing` on nothing starts any more.
EndSong end_bars(const std::vector<double>& tail, std::size_t ringing = 20) {
  EndSong song;
  song.bars = end_lines(0.0, 1.0, 21);
  song.bar_db.assign(20 - tail.size(), -10.0);
  song.bar_db.insert(song.bar_db.end(), tail.begin(), tail.end());
  for (std::size_t f = 0; f < 1000; ++f) {
    const std::size_t bar = f / 50;
    const bool hit = bar < ringing && f % 25 == 0;
    song.levels.push_back(song.bar_db[bar] - (hit ? 0.0 : 6.0));
  }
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
  // Down to a quiet outro in one bar, which then holds its level.
  const std::vector<double> quiet_outro = {-10, -10, -10, -10, -25, -25.2, -25.4, -25.6, -25.8, -26};
  const std::vector<double> too_little = {-11, -10, -11, -12, -13, -14, -15, -16, -17, -18};
  const std::vector<double> last_rises = {-11, -10, -12, -14, -16, -18, -20, -22, -24, -22};
  // A fall that ends in three bars of silence.
  const std::vector<double> into_silence = {-11, -10, -14, -22, -32, -44, -120, -120, -120};
  // Falls in one bar only, then silence.
  const std::vector<double> one_bar = {-10, -10, -10, -10, -10, -30, -120, -120};
  struct Case {
    const char* name;
    std::vector<double> tail;
    std::size_t leave = 0;     // groups that stop from bar 16 on
    std::size_t ringing = 20;  // bar from which nothing starts
    std::optional<std::size_t> fade;
  };
  const std::vector<Case> cases = {
      {"a steady fall", falling, 0, 20, 11},
      {"level bars count as steps", level_first, 0, 20, 8},
      {"two of five leave: still playing enough", falling, 2, 20, 11},
      {"three of five leave: instruments leaving", falling, 3, 20, std::nullopt},
      {"a drop to a quiet outro", quiet_outro, 0, 20, std::nullopt},
      {"a drop under 10 dB", too_little, 0, 20, std::nullopt},
      {"the last bar louder", last_rises, 0, 20, std::nullopt},
      {"a fall into silence", into_silence, 0, 20, 12},
      {"one falling bar, then silence", one_bar, 0, 20, std::nullopt},
      {"the same fall with nothing starting after its first bar", falling, 0, 14, std::nullopt},
      {"nothing starting in the last two bars: most of the fall still played", falling, 0, 18, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = end_bars(c.tail, c.ringing);
    for (std::size_t b = 16; b < 20; ++b) {
      for (std::size_t g = 0; g < c.leave; ++g) song.active[b][g] = 0;
    }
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

// A band at 240 BPM in 4/4 (one-second bars) at 22,050 Hz: a drum hit on every beat, a bass
// note on every beat and a chord held through every bar, playing for `kEndSeconds`. Made once;
// each ending shapes or cuts a copy.
struct EndBand {
  std::vector<float> drums;
  std::vector<float> bass;
  std::vector<float> keys;
};

constexpr double kEndRate = 22050.0;
constexpr double kEndSeconds = 18.0;

double end_noise(std::uint32_t& seed) {
  seed = seed * 1664525U + 1013904223U;
  return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
}

const EndBand& end_music() {
  static const EndBand band = [] {
    const auto length = static_cast<std::size_t>(kEndSeconds * kEndRate);
    EndBand b{std::vector<float>(length), std::vector<float>(length), std::vector<float>(length)};
    const std::array<double, 4> roots = {220.0, 261.6, 329.6, 196.0};
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / kEndRate;
      const double root = roots[static_cast<std::size_t>(t) % 4];
      const double beat = std::fmod(t, 0.25);
      b.drums[i] = static_cast<float>(0.6 * end_noise(seed) * std::exp(-beat / 0.03));
      b.bass[i] = static_cast<float>(0.3 * std::exp(-beat / 0.1) * std::sin(std::numbers::pi * root * t / 2));
      b.keys[i] = static_cast<float>(0.15 * std::sin(2 * std::numbers::pi * root * t) +
                                     0.1 * std::sin(3 * std::numbers::pi * root * t));
    }
    return b;
  }();
  return band;
}

// The band's stems with every sample at and after `end` seconds replaced by `after` (stem index
// 0 to 2, seconds since `end`, the sample) and the samples before it scaled by `gain` (seconds).
template <typename Gain, typename After>
TrackAudio end_track(double end, Gain gain, After after) {
  const EndBand& band = end_music();
  const std::array<const std::vector<float>*, 3> sources = {&band.drums, &band.bass, &band.keys};
  const std::array<std::pair<const char*, std::string_view>, 3> names = {
      {{"Drums", "drums"}, {"Bass", "bass"}, {"Keys", "keys"}}};
  TrackAudio track;
  const auto from = static_cast<std::size_t>(end * kEndRate);
  for (std::size_t k = 0; k < 3; ++k) {
    StemAudio stem;
    stem.name = names[k].first;
    stem.group = names[k].second;
    stem.mono = *sources[k];
    for (std::size_t i = 0; i < stem.mono.size(); ++i) {
      const double t = static_cast<double>(i) / kEndRate;
      stem.mono[i] = i < from ? static_cast<float>(gain(t) * stem.mono[i])
                              : static_cast<float>(after(k, t - end, stem.mono[i]));
    }
    track.stems.push_back(std::move(stem));
  }
  return track;
}

// The ending of a track through the stages that feed it: the mix and its levels, a bar line
// every second to the end of the file, and the bar levels and part groups of the stems.
Ending track_ending(const TrackAudio& track) {
  auto outline = internal::mix_checks(track);
  EXPECT_TRUE(outline) << outline.error().display();
  if (!outline) return {};
  StructureMap& map = outline->map;
  for (double line = 0; line <= map.duration + 1e-9; line += 1.0) map.bars.push_back(line);
  const auto parts = bar_levels(map, track.stems, outline->levels);
  return ending_of(internal::ending_input(*outline, parts, 0));
}

// Every common fade curve over 3 to 8 bars, ending on a bar line or half a bar after one and
// followed by silence, is heard as a fade, beginning no later than the bar where the fade starts.
TEST(EndingFromAudio, FadeShapesAndLengthsFadeOut) {
  struct Shape {
    const char* name;
    double (*curve)(double u);  // amplitude at u from 0 (fade start) to 1 (fade end)
  };
  const std::vector<Shape> shapes = {
      {"linear amplitude", [](double u) { return 1.0 - u; }},
      {"cos squared", [](double u) { return std::pow(std::cos(std::numbers::pi / 2 * u), 2.0); }},
      {"linear in dB to -40", [](double u) { return std::pow(10.0, -40.0 * u / 20.0); }},
      {"linear in dB to -60", [](double u) { return std::pow(10.0, -60.0 * u / 20.0); }},
  };
  const auto silence = [](std::size_t, double, float) { return 0.0; };
  for (const auto& shape : shapes) {
    for (std::size_t bars = 3; bars <= 8; ++bars) {
      SCOPED_TRACE(std::string(shape.name) + ", bars " + std::to_string(bars));
      const double end = 15.0 + (bars % 2 == 1 ? 0.5 : 0.0);
      const double start = end - static_cast<double>(bars);
      const auto curve = shape.curve;
      const auto gain = [&](double t) { return t < start ? 1.0 : curve((t - start) / (end - start)); };
      const Ending ending = track_ending(end_track(end, gain, silence));
      EXPECT_EQ(ending.kind, "fades out");
      ASSERT_TRUE(ending.fade_bar);
      EXPECT_LE(*ending.fade_bar, static_cast<std::uint64_t>(start));
      EXPECT_FALSE(ending.hit);
    }
  }
}

// Endings that don't fade keep their kind: a band cut off mid-bar stops dead, and a last chord
// struck together and left to ring out (or held, then released) is a real ending however fast it
// decays.
TEST(EndingFromAudio, HardStopsAndRingOutsAreNoFades) {
  const auto full = [](double) { return 1.0; };
  const Ending cut = track_ending(end_track(14.5, full, [](std::size_t, double, float) { return 0.0; }));
  EXPECT_EQ(cut.kind, "stops dead");
  EXPECT_NEAR(cut.end.value_or(0), 14.5, 0.05);

  struct Case {
    const char* name;
    double hold;   // seconds the last chord holds its level
    double decay;  // dB a second after that
  };
  const std::vector<Case> cases = {
      {"rings out at 8 dB a second", 0.0, 8.0},
      {"rings out at 15 dB a second", 0.0, 15.0},
      {"rings out at 30 dB a second", 0.0, 30.0},
      {"held two bars, then released", 2.0, 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double hit = 8.0;
    std::uint32_t seed = 7;
    const auto ring = [&](std::size_t stem, double t, float) {
      const double g = std::pow(10.0, -c.decay * std::max(0.0, t - c.hold) / 20.0);
      const double x = 2 * std::numbers::pi * 220.0 * (t + hit);
      if (stem == 0) return 0.8 * end_noise(seed) * std::exp(-t / 0.4);
      if (stem == 1) return g * 0.3 * std::sin(x / 4);
      return g * (0.15 * std::sin(x) + 0.1 * std::sin(1.5 * x));
    };
    const Ending ending = track_ending(end_track(hit, full, ring));
    EXPECT_EQ(ending.kind, "real ending");
    EXPECT_FALSE(ending.fade_bar);
    EXPECT_NEAR(ending.hit.value_or(0), hit, 0.05);
    EXPECT_EQ(ending.hit_bar, 8U);
  }
}

}  // namespace
}  // namespace quor_core::arrange
