#include "quor-core/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::resample {
namespace {

std::vector<float> noise(std::size_t samples, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> out(samples);
  for (float& s : out) s = dist(gen);
  return out;
}

std::vector<float> sine(std::size_t frames, double hz, double rate) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// The whole stream converted with blocks of `block` frames (0: one block).
std::vector<float> convert(std::uint32_t from, std::uint32_t to, std::uint32_t channels,
                           const std::vector<float>& input, std::size_t block = 0) {
  Resampler rs(from, to, channels);
  std::vector<float> out;
  const std::size_t ch = channels == 0 ? 1 : channels;
  const std::size_t step = block == 0 ? input.size() : block * ch;
  for (std::size_t at = 0; at < input.size(); at += step)
    rs.push(std::span(input).subspan(at, std::min(step, input.size() - at)), out);
  rs.produce(out, true);
  return out;
}

TEST(Resampler, StreamLengthIsTheRoundedRatio) {
  struct Case {
    std::uint32_t from, to, channels;
    std::size_t frames, expected;
  };
  const Case cases[] = {
      {48000, 44100, 1, 48000, 44100},  // one second stays one second
      {44100, 48000, 1, 3, 3},          // 3.27 rounds down
      {44100, 48000, 2, 44100, 48000},
      {48000, 48000, 2, 1000, 1000},  // equal rates still give every frame
      {48000, 32000, 1, 5, 3},        // 3.33
      {48000, 32000, 1, 4, 3},        // 2.67
      {32000, 48000, 1, 1, 2},        // 1.5 rounds half up
      {0, 0, 0, 10, 10},              // zeros behave as 1
      {44100, 48000, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::size_t ch = c.channels == 0 ? 1 : c.channels;
    const auto out = convert(c.from, c.to, c.channels, noise(c.frames * ch, 1));
    EXPECT_EQ(out.size(), c.expected * ch) << c.from << " -> " << c.to << ", " << c.frames << " frames";
  }
}

TEST(Resampler, FilterReachAndPhasesFollowTheRatePair) {
  struct Case {
    std::uint32_t from, to, half_width;
    std::uint64_t phases;
  };
  const Case cases[] = {
      {44100, 48000, 80, 160},  {48000, 44100, 88, 147}, {48000, 32000, 120, 2},
      {44100, 16000, 221, 160}, {48000, 48000, 80, 1},   {0, 0, 80, 1},
  };
  for (const Case& c : cases) {
    Resampler rs(c.from, c.to, 1);
    EXPECT_EQ(rs.half_width(), c.half_width) << c.from << " -> " << c.to;
    EXPECT_EQ(rs.phase_count(), c.phases) << c.from << " -> " << c.to;
  }
}

TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
  // 44100 -> 48001 has too many phases to keep their taps, so it takes the per-frame path.
  struct Case {
    std::uint32_t from, to, channels;
  };
  const Case cases[] = {{44100, 48000, 2}, {48000, 44100, 2}, {48000, 16000, 1}, {44100, 48001, 3}};
  for (const Case& c : cases) {
    const auto input = noise(3000 * c.channels, 7);
    const auto whole = convert(c.from, c.to, c.channels, input);
    for (std::size_t block : {1, 7, 80, 333, 2999}) {
      const auto cut = convert(c.from, c.to, c.channels, input, block);
      ASSERT_EQ(cut.size(), whole.size());
      EXPECT_EQ(0, std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)))
          << c.from << " -> " << c.to << " in blocks of " << block;
    }
  }
}

TEST(Resampler, OutputWaitsForTheFilterThenFlushesTheRest) {
  Resampler rs(44100, 48000, 1);
  std::vector<float> out;
  const auto input = noise(rs.half_width(), 3);
  rs.push(input, out);
  EXPECT_TRUE(out.empty());  // the first frame needs K frames past its instant
  rs.push(std::vector<float>{0.25f}, out);
  EXPECT_EQ(out.size(), 2u);  // output frames 0 and 1 both sit within input frame 0
  rs.produce(out, true);
  EXPECT_EQ(out.size(), (81u * 48000 + 22050) / 44100);
  rs.produce(out, true);  // a second flush has nothing left to give
  EXPECT_EQ(out.size(), (81u * 48000 + 22050) / 44100);
}

TEST(Resampler, PartialFramesAreIgnored) {
  const std::vector<float> input{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const auto out = convert(48000, 48000, 2, input);
  EXPECT_EQ(out.size(), 4u);
}

TEST(Resampler, EqualRatesAddNoDelay) {
  std::vector<float> impulse(401, 0.0f);
  impulse[200] = 1.0f;
  const auto out = convert(48000, 48000, 1, impulse);
  ASSERT_EQ(out.size(), impulse.size());
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, 200);
  for (int d = 1; d < 100; ++d) EXPECT_FLOAT_EQ(out[200 - d], out[200 + d]) << d;
}

TEST(Resampler, KeepsThePassBandAndStopsWhatTheNewRateCannotHold) {
  struct Case {
    std::uint32_t from, to;
    double hz;
    double min_rms, max_rms;
  };
  // A full-scale sine has an RMS of 0.707.
  const Case cases[] = {
      {44100, 48000, 1000, 0.705, 0.709}, {48000, 44100, 1000, 0.705, 0.709},
      {48000, 44100, 20000, 0.70, 0.71},  {48000, 44100, 23000, 0.0, 1e-4},
      {48000, 16000, 9000, 0.0, 1e-4},
  };
  for (const Case& c : cases) {
    const auto out = convert(c.from, c.to, 1, sine(c.from, c.hz, c.from));
    double sum = 0;
    const std::size_t skip = out.size() / 4;  // away from the stream's edges
    for (std::size_t i = skip; i < out.size() - skip; ++i) sum += double(out[i]) * out[i];
    const double rms = std::sqrt(sum / double(out.size() - 2 * skip));
    EXPECT_GE(rms, c.min_rms) << c.from << " -> " << c.to << " at " << c.hz << " Hz";
    EXPECT_LE(rms, c.max_rms) << c.from << " -> " << c.to << " at " << c.hz << " Hz";
  }
}

// A header that says 1 Hz or 100 Hz (a damaged file, or a hostile one) must not make the filter's
// table grow with the ratio: 48 kHz to 1 Hz used to ask for 31 GB and fail with an out-of-memory
// error, and 48 kHz to 10 Hz filled 3 GB for a few seconds of audio.
TEST(Resampler, SteepFallsInRateKeepTheTableSmallAndStillFilter) {
  std::vector<float> out;
  Resampler down(48000, 1, 1);
  down.push(std::vector<float>(3 * 48000, 0.5f), out);
  down.produce(out, true);
  ASSERT_EQ(out.size(), 3u);
  // Three seconds against a filter reaching 80 s each way: a level near the input's, no more.
  for (float v : out) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.55f) << v;

  struct Case {
    double hz;
    double min_rms, max_rms;
  };
  // 48 kHz to 100 Hz: a 10 Hz sine passes whole, one at 60 Hz (past the new Nyquist) is stopped.
  const Case cases[] = {{10, 0.70, 0.71}, {60, 0.0, 1e-3}};
  for (const Case& c : cases) {
    const auto low = convert(48000, 100, 1, sine(8 * 48000, c.hz, 48000));
    ASSERT_EQ(low.size(), 800u);
    double sum = 0;
    for (std::size_t i = 200; i < 600; ++i) sum += double(low[i]) * low[i];
    const double rms = std::sqrt(sum / 400.0);
    EXPECT_GE(rms, c.min_rms) << c.hz << " Hz";
    EXPECT_LE(rms, c.max_rms) << c.hz << " Hz";
  }
}

TEST(Resampler, ASineLandsWhereTheNewRateSaysWithoutDelay) {
  const auto out = convert(44100, 48000, 1, sine(44100, 440, 44100));
  const auto expected = sine(48000, 440, 48000);
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 1000; i < 47000; i += 97) EXPECT_NEAR(out[i], expected[i], 2e-4) << i;
}

TEST(Resampler, ThirtyThirdPairEmptiesTheCacheAndOlderConvertersKeepWorking) {
  const auto input = noise(2000, 11);
  const auto before = convert(44100, 48000, 1, input);
  Resampler held(44100, 48000, 1);
  // Fill the cache with pairs nobody else uses (upsampling keeps their tables small).
  std::uint32_t pair = 0;
  for (; internal::cached_pairs() < 32 && pair < 64; ++pair) Resampler(1000 + pair, 3000 + pair, 1);
  ASSERT_EQ(internal::cached_pairs(), 32u);
  Resampler(1000 + pair, 3000 + pair, 1);
  EXPECT_EQ(internal::cached_pairs(), 1u);

  std::vector<float> out;
  held.push(input, out);
  held.produce(out, true);
  ASSERT_EQ(out.size(), before.size());
  EXPECT_EQ(0, std::memcmp(out.data(), before.data(), out.size() * sizeof(float)));
}

}  // namespace
}  // namespace quor_core::resample
