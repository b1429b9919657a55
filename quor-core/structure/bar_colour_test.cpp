#include "quor-core/structure/bar_colour.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/beats.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kBarColourRate = 22050.0;

std::vector<double> bc_lines(std::size_t bars, double length) {
  std::vector<double> out;
  for (std::size_t i = 0; i <= bars; ++i) out.push_back(static_cast<double>(i) * length);
  return out;
}

// Short noise bursts at the given times (seconds) over a faint noise floor, as a drum room has.
std::vector<float> bc_hits(double seconds, const std::vector<double>& times) {
  std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * kBarColourRate)), 0.0F);
  std::uint32_t seed = 777;
  for (float& v : out) {
    seed = seed * 1664525U + 1013904223U;
    v = 0.003F * (static_cast<float>(seed >> 8) / 8388608.0F - 1.0F);
  }
  for (double t : times) {
    const auto at = static_cast<std::size_t>(std::lround(t * kBarColourRate));
    for (std::size_t k = 0; k < 600 && at + k < out.size(); ++k) {
      seed = seed * 1664525U + 1013904223U;
      const float noise = static_cast<float>(seed >> 8) / 8388608.0F - 1.0F;
      out[at + k] += 0.8F * noise * std::exp(-static_cast<float>(k) / 100.0F);
    }
  }
  return out;
}

StemAudio bc_stem(std::string name, std::string_view group, std::vector<float> mono) {
  StemAudio stem;
  stem.name = std::move(name);
  stem.group = group;
  stem.mono = std::move(mono);
  return stem;
}

// A steady drum part (a hit every half second) with a sixteenth-note run in the second half of
// bar 5; two-second bars.
std::vector<StemAudio> bc_band(double seconds, bool with_drums) {
  std::vector<double> times;
  for (double t = 0.0; t < seconds - 0.1; t += 0.5) times.push_back(t);
  for (double t = 11.0; t < 12.0 - 1e-9; t += 0.125) {
    if (std::fmod(t, 0.5) != 0.0) times.push_back(t);
  }
  std::vector<StemAudio> stems;
  if (with_drums) stems.push_back(bc_stem("Drums", "drums", bc_hits(seconds, times)));
  std::vector<float> keys(static_cast<std::size_t>(std::lround(seconds * kBarColourRate)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double t = static_cast<double>(i) / kBarColourRate;
    keys[i] = static_cast<float>(0.2 * (std::sin(2 * std::numbers::pi * 220.0 * t) +
                                        std::sin(2 * std::numbers::pi * 261.63 * t) +
                                        std::sin(2 * std::numbers::pi * 329.63 * t)));
  }
  stems.push_back(bc_stem("Keys", "keys", std::move(keys)));
  return stems;
}

TEST(BarColour, DrumRunMarksItsBarOnlyWithEnoughBarsAndDrums) {
  struct Case {
    std::size_t bars;
    bool drums;
    bool marked;
  };
  const Case cases[] = {{10, true, true}, {7, true, false}, {10, false, false}};
  for (const auto& c : cases) {
    const double seconds = 2.0 * static_cast<double>(c.bars) + 0.5;
    const auto stems = bc_band(seconds, c.drums);
    Outline outline;
    outline.map.bars = bc_lines(c.bars, 2.0);
    std::vector<float> mix(stems.back().mono.size(), 0.0F);
    for (const auto& stem : stems) {
      for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += stem.mono[i];
    }
    outline.levels = dsp::frame_db(mix, 882);
    outline.mix = std::move(mix);
    outline.drums = sum_signals(group_signals(stems, "drums"));
    outline.tonal = dsp::chroma_frames_with(stems.back().mono, false);
    const auto parts = bar_levels(outline.map, stems, outline.levels);
    colour_bars(outline.map, outline, parts);

    std::vector<std::uint8_t> expected(c.bars, 0);
    if (c.marked) expected[5] = 1;
    EXPECT_EQ(outline.map.fill_busy, expected) << c.bars << " bars, drums " << c.drums;
    ASSERT_EQ(outline.map.chroma.size(), c.bars);
    ASSERT_EQ(outline.map.timbre.size(), c.bars);
    EXPECT_EQ(outline.map.key, "A minor") << "A, C and E";
  }
}

TEST(BarColour, HitThresholdAndPeakPicking) {
  struct Case {
    std::vector<double> onsets;
    double threshold;
    std::vector<std::size_t> hits;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 3.0, {}},
      {{-1, -2, 0, -4}, 3.0, {}},
      // Equal neighbours both count; a peak at the last frame is never a hit.
      {{0, 5, 0, 0, 0, 5, 0, 0, 0, 0, 9}, 7.8, {}},
      {{0, 4, 0, 4, 0, 0, 0, 0, 0, 2.9, 0}, 4.0, {1, 3}},
      {{0, 3, 0, 0, 4, 0, 0, 0, 0, 0}, 3.85, {4}},
  };
  for (const auto& c : cases) {
    const auto got = internal::drum_hits(c.onsets);
    EXPECT_NEAR(got.threshold, c.threshold, 1e-9);
    EXPECT_EQ(got.frames, c.hits) << c.onsets.size();
  }
}

// Ten two-second bars (100 frames, halves of 50) with one hit in each half, except in bar 3.
std::vector<std::size_t> bc_counted_hits(std::size_t first, std::size_t second) {
  std::vector<std::size_t> hits;
  for (std::size_t bar = 0; bar < 10; ++bar) {
    const std::size_t a = bar * 100;
    const std::size_t in_first = bar == 3 ? first : 1;
    const std::size_t in_second = bar == 3 ? second : 1;
    for (std::size_t k = 0; k < in_first; ++k) hits.push_back(a + 5 * k);
    for (std::size_t k = 0; k < in_second; ++k) hits.push_back(a + 50 + 5 * k);
  }
  return hits;
}

TEST(BarColour, BusyHalvesAndQuietDrums) {
  struct Case {
    std::size_t first, second;
    double level;  // bar 3's drum level; the other bars sit at -20 dB
    std::uint8_t busy;
  };
  const Case cases[] = {
      {1, 5, -20.0, 1},        {3, 5, -20.0, 2},
      {5, 1, -20.0, 0},        {1, 5, -23.0, 1},  // 3 dB under the median still plays
      {1, 5, -23.01, 0},                          // further under does not
      {1, 5, std::nan(""), 0},
  };
  for (const auto& c : cases) {
    std::vector<double> drum_db(10, -20.0);
    drum_db[3] = c.level;
    const auto busy = internal::busy_bars(bc_counted_hits(c.first, c.second), bc_lines(10, 2.0), drum_db);
    std::vector<std::uint8_t> expected(10, 0);
    expected[3] = c.busy;
    EXPECT_EQ(busy, expected) << c.first << "/" << c.second << " at " << c.level;
  }
  // No hits at all: the busy threshold is 2.6 and nothing is marked.
  EXPECT_EQ(internal::busy_bars({}, bc_lines(10, 2.0), std::vector<double>(10, -20.0)),
            std::vector<std::uint8_t>(10, 0));
}

TEST(BarColour, ChromaIsShiftedAndScaled) {
  dsp::ChromaFrames flat;
  flat.frames.assign(40, {});
  for (auto& frame : flat.frames) frame.fill(0.7);
  EXPECT_EQ(internal::bar_chroma(flat, 0.0, 2.0), (std::array<double, 12>{}));

  dsp::ChromaFrames tonal;
  tonal.frames.assign(40, {});
  for (auto& frame : tonal.frames) {
    frame.fill(1.0);
    frame[0] = 4.0;
    frame[7] = 5.0;
  }
  const auto bar = internal::bar_chroma(tonal, -1.0, 2.0);
  EXPECT_NEAR(bar[0], 0.6, 1e-9);
  EXPECT_NEAR(bar[7], 0.8, 1e-9);
  EXPECT_EQ(bar[1], 0.0);
  // A bar past the last frame reads the last frame.
  EXPECT_NEAR(internal::bar_chroma(tonal, 10.0, 12.0)[7], 0.8, 1e-9);
}

TEST(BarColour, KeyNamesTheTonicAndMode) {
  const std::vector<double> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
  struct Case {
    std::size_t tonic;
    std::string key;
  };
  const Case cases[] = {{9, "A minor"}, {3, "Eb minor"}, {6, "F# minor"}};
  for (const auto& c : cases) {
    std::vector<double> row(12);
    for (std::size_t k = 0; k < 12; ++k) row[(k + c.tonic) % 12] = minor[k];
    EXPECT_EQ(internal::key_name({row, row}), c.key);
  }
  EXPECT_EQ(internal::key_name({}), "C major");
}

TEST(BarColour, TimbreIsStandardisedPerCoefficient) {
  constexpr std::size_t bands = beats::kBands;
  // Bar 0 holds the first cosine of the basis, bar 1 the second: coefficient 1 is 64 then 0,
  // coefficient 2 the other way round.
  std::vector<float> mel(200 * bands, 0.0F);
  for (std::size_t f = 0; f < 200; ++f) {
    const double k = f < 100 ? 1.0 : 2.0;
    for (std::size_t b = 0; b < bands; ++b) {
      mel[f * bands + b] =
          static_cast<float>(std::cos((static_cast<double>(b) + 0.5) * std::numbers::pi / bands * k));
    }
  }
  const auto timbre = internal::bar_timbres(mel, bc_lines(2, 2.0), 201);
  ASSERT_EQ(timbre.size(), 2U);
  ASSERT_EQ(timbre[0].size(), 13U);
  EXPECT_NEAR(timbre[0][0], 1.0, 1e-6);
  EXPECT_NEAR(timbre[1][0], -1.0, 1e-6);
  EXPECT_NEAR(timbre[0][1], -1.0, 1e-6);
  EXPECT_NEAR(timbre[1][1], 1.0, 1e-6);

  // Mel frames stopping short: the bar without any stays NaN, and the measured bar is standardised
  // over the measured bars alone (one bar: every coefficient 0), not turned NaN with it.
  const auto short_mel = internal::bar_timbres(std::span(mel).first(50 * bands + 7), bc_lines(2, 2.0), 201);
  ASSERT_EQ(short_mel.size(), 2U);
  for (double v : short_mel[0]) EXPECT_NEAR(v, 0.0, 1e-9);
  for (double v : short_mel[1]) EXPECT_TRUE(std::isnan(v));

  // Three measured bars and one past the mel frames: the three keep the values they have alone.
  std::vector<float> three(300 * bands, 0.0F);
  for (std::size_t f = 0; f < 300; ++f) {
    const double k = f < 100 ? 1.0 : (f < 200 ? 2.0 : 3.0);
    for (std::size_t b = 0; b < bands; ++b) {
      three[f * bands + b] =
          static_cast<float>(std::cos((static_cast<double>(b) + 0.5) * std::numbers::pi / bands * k));
    }
  }
  const auto alone = internal::bar_timbres(three, bc_lines(3, 2.0), 301);
  const auto with_gap = internal::bar_timbres(three, bc_lines(4, 2.0), 401);
  ASSERT_EQ(with_gap.size(), 4U);
  for (std::size_t bar = 0; bar < 3; ++bar) {
    for (std::size_t c = 0; c < 13; ++c)
      EXPECT_NEAR(with_gap[bar][c], alone[bar][c], 1e-9) << bar << " " << c;
  }
  for (double v : with_gap[3]) EXPECT_TRUE(std::isnan(v));
}

// One bar looped: the first bar differs from the rest only by a trace (here a thousandth of its
// level), which must not be scaled up into a different timbre.
TEST(BarColour, BarsThatSoundAlikeKeepAlikeTimbres) {
  constexpr std::size_t bands = beats::kBands;
  std::vector<float> mel(400 * bands, 0.0F);
  for (std::size_t f = 0; f < 400; ++f) {
    const double level = f < 100 ? 1.001 : 1.0;
    for (std::size_t b = 0; b < bands; ++b) {
      mel[f * bands + b] =
          static_cast<float>(level * std::cos((static_cast<double>(b) + 0.5) * std::numbers::pi / bands));
    }
  }
  const auto timbre = internal::bar_timbres(mel, bc_lines(4, 2.0), 401);
  ASSERT_EQ(timbre.size(), 4U);
  for (std::size_t bar = 0; bar < 4; ++bar) {
    for (std::size_t c = 0; c < 13; ++c) EXPECT_LT(std::abs(timbre[bar][c]), 0.1) << bar << " " << c;
  }
}

}  // namespace
}  // namespace quor_core::arrange
