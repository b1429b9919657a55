#include "quor-core/analysis/chroma.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::chroma {
namespace {

Reading read(std::uint32_t rate, std::size_t samples, double hz) {
  ChromaAccumulator acc(rate);
  for (std::size_t i = 0; i < samples; ++i)
    acc.push(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  return std::move(acc).finish();
}

TEST(ChromaAccumulator, SettingsFollowTheSampleRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  };
  for (const Case c : {Case{0, 256}, Case{8000, 2048}, Case{16000, 4096}, Case{22050, 8192},
                       Case{32000, 8192}, Case{44100, 16384}, Case{48000, 16384}, Case{88200, 32768},
                       Case{96000, 32768}, Case{192000, 65536}}) {
    EXPECT_EQ(ChromaAccumulator(c.rate).frame_length(), c.n) << c.rate;
  }
  const ChromaAccumulator cd(44100);
  EXPECT_EQ(cd.band_low(), 11U);
  EXPECT_EQ(cd.band_high(), 1867U);
  EXPECT_EQ(cd.block_length(), 43U);
  EXPECT_EQ(cd.frame_limit(), 2583U);
  const ChromaAccumulator dat(48000);
  EXPECT_EQ(dat.band_low(), 9U);
  EXPECT_EQ(dat.band_high(), 1716U);
  EXPECT_EQ(dat.block_length(), 47U);
  EXPECT_EQ(dat.frame_limit(), 2812U);
}

TEST(ChromaAccumulator, ShorterThanOneFrameReadsNothing) {
  const Reading r = read(44100, 16383, 440);
  EXPECT_TRUE(std::ranges::all_of(r.salience, [](double v) { return v == 0; }));
  EXPECT_TRUE(std::ranges::all_of(r.chroma, [](double v) { return v == 0; }));
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.tuning_offset(), 0.0);
  const auto b = bands(r.salience, 0.0);
  EXPECT_EQ(b.size(), 48U);  // the key model's four register bands
  EXPECT_TRUE(std::ranges::all_of(b, [](double v) { return v == 0; }));
}

TEST(ChromaAccumulator, SineOfA440) {
  const Reading r = read(44100, 44100 * 3, 440);
  // The tone itself, and the pitches it could be the 2nd … 5th harmonic of.
  for (std::size_t bin : {360U, 240U, 170U, 120U, 81U}) {
    SCOPED_TRACE(bin);
    const auto peak = std::max_element(r.salience.begin() + static_cast<std::ptrdiff_t>(bin) - 3,
                                       r.salience.begin() + static_cast<std::ptrdiff_t>(bin) + 4);
    EXPECT_GT(*peak, 0.0);
    EXPECT_LE(std::abs(peak - r.salience.begin() - static_cast<std::ptrdiff_t>(bin)), 1);
  }
  EXPECT_EQ(std::ranges::max_element(r.chroma) - r.chroma.begin(), 90);  // A
  EXPECT_NEAR(r.tuning_offset(), 0.0, 0.5);
  // A quarter tone sharp reads as tuning, not as another pitch.
  const Reading sharp = read(44100, 44100 * 3, 440 * std::pow(2.0, 0.3 / 12));
  EXPECT_NEAR(sharp.tuning_offset(), 3.0, 0.5);
}

TEST(ChromaAccumulator, LastBlockCountsWhenHalfFull) {
  // At 44.1 kHz a frame every 8,192 samples after the first 16,384; blocks of 43 frames.
  const auto frames = [](std::size_t f) { return 16384 + (f - 1) * 8192; };
  struct Case {
    std::size_t frames;
    std::size_t blocks;
  };
  for (const Case c : {Case{21, 0}, Case{22, 1}, Case{43, 1}, Case{43 + 21, 1}, Case{43 + 22, 2}}) {
    EXPECT_EQ(read(44100, frames(c.frames), 330).blocks.size(), c.blocks) << c.frames << " frames";
  }
}

TEST(ChromaAccumulator, SamplesPastTheLengthLimitAreIgnored) {
  // At 8 kHz: frames of 2,048 every 1,024 samples, at most 3,750 frames (480 s), the last ending at
  // sample 2,048 + 3,749 × 1,024. A tone of 311 Hz (grid bin 300) after that leaves no trace; the
  // A before it reaches only its own bins (360, 240, 170, 120, 81).
  const std::size_t limit = 2048 + 3749 * 1024;
  ChromaAccumulator acc(8000);
  for (std::size_t i = 0; i < 600 * 8000; ++i) {
    const double hz = i < limit ? 440.0 : 311.13;
    acc.push(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000)));
  }
  const Reading r = std::move(acc).finish();
  for (std::size_t j = 295; j <= 305; ++j) EXPECT_EQ(r.salience[j], 0.0) << j;
  EXPECT_GT(r.salience[360], 0.0);
  EXPECT_EQ(r.blocks.size(), 3750 / 63 + 1);  // blocks of 63 frames; the last of 33 is over half full
}

TEST(ChromaBands, TuningShiftsTheFoldAndTotalsAreNormalised) {
  Salience s{};
  s[150] = 1;  // MIDI 48, a C
  s[153] = 2;
  s[146] = 4;
  s[400] = 1;  // MIDI 73, a C#, in the top band (from MIDI 72)
  // The key model's cuts at MIDI 48, 60 and 72 fall on grid bins 150, 270 and 390.
  const auto b = bands(s, 3.0);
  ASSERT_EQ(b.size(), 48U);
  EXPECT_DOUBLE_EQ(b[12 + 0], 3.0 / 8);  // bins 150 and 153 are C once the tuning is taken off
  EXPECT_DOUBLE_EQ(b[11], 4.0 / 8);      // bin 146 is B, below the first cut
  EXPECT_DOUBLE_EQ(b[36 + 1], 1.0 / 8);
  Salience t{};
  t[156] = 1;
  EXPECT_DOUBLE_EQ(bands(t, 0.0)[12 + 1], 1.0);  // C# at standard tuning
  EXPECT_DOUBLE_EQ(bands(t, 3.0)[12 + 0], 1.0);  // C when the music sits 0.3 semitone sharp
}

}  // namespace
}  // namespace quor_core::chroma
