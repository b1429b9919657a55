#include "quor-core/analysis/features_accumulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::features {
namespace {

SoundFeatures measure(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate,
                      std::size_t block = 4000) {
  auto acc = FeatureAccumulator::with_beats(rate, BeatMode::Music);
  for (std::size_t at = 0; at < samples.size(); at += block * channels)
    acc.push_interleaved(std::span(samples).subspan(at, std::min(block * channels, samples.size() - at)),
                         channels);
  Finished done = std::move(acc).finish_with_tags(3);
  EXPECT_TRUE(done.features);
  EXPECT_FALSE(done.scores);  // no tagger yet
  return done.features.value_or(SoundFeatures{});
}

// A click (a burst of decaying noise) every 60/bpm seconds over a quiet hum.
std::vector<float> click_track(double bpm, double seconds, std::uint32_t rate) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  const double period = 60.0 / bpm * rate;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double since = std::fmod(static_cast<double>(i), period);
    out[i] = static_cast<float>(0.01 * std::sin(2 * std::numbers::pi * 110 * static_cast<double>(i) / rate));
    if (since < 0.03 * rate)
      out[i] += static_cast<float>(0.8 * std::exp(-since / (0.005 * rate))) * noise(rng);
  }
  return out;
}

TEST(FeatureAccumulator, PartsNotBuiltStayEmpty) {
  const SoundFeatures f = measure(click_track(120, 8, 44100), 1, 44100);
  EXPECT_EQ(f.profile.width, 0.0F);
  EXPECT_FALSE(f.guess);
  EXPECT_FALSE(f.reason);
  EXPECT_TRUE(f.heard.empty());
  EXPECT_TRUE(f.mood_cues.empty());
  EXPECT_TRUE(f.ear.empty());
  EXPECT_TRUE(f.beats.empty());
  EXPECT_EQ(f.beats_from, 0);
  EXPECT_FALSE(f.style);
}

TEST(FeatureAccumulator, SilenceAndShortFiles) {
  const SoundFeatures silent = measure(std::vector<float>(44100 * 7 * 2, 0.0F), 2, 44100);
  EXPECT_EQ(silent.profile.active, 0.0F);
  EXPECT_EQ(silent.profile.punch_db, 0.0F);
  EXPECT_EQ(silent.profile.tonal, 0.0F);
  EXPECT_TRUE(silent.tone.empty());
  EXPECT_FALSE(silent.key);
  EXPECT_TRUE(silent.chroma.empty());
  EXPECT_FALSE(silent.tempo);
  EXPECT_EQ(silent.onsets.size(), 175U);  // 350 steps of 10 ms, four to a byte
  EXPECT_TRUE(std::ranges::all_of(silent.onsets, [](std::uint8_t b) { return b == 0; }));

  struct Case {
    std::size_t samples;
    bool tone;
    bool shares;
  };
  for (const Case c : {Case{255, false, false}, Case{300, true, false}, Case{4096, true, true}}) {
    SCOPED_TRACE(c.samples);
    std::vector<float> x(c.samples);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(0.5 * std::sin(0.07 * static_cast<double>(i)));
    const SoundFeatures f = measure(x, 1, 44100);
    EXPECT_EQ(f.tone.size(), c.tone ? 16U : 0U);
    EXPECT_EQ(f.profile.centroid_hz > 0, c.shares);
    EXPECT_EQ(f.profile.voice > 0, c.shares);
  }
}

TEST(FeatureAccumulator, SamplesThatAreNotNumbersCountAsSilence) {
  std::vector<float> clean = click_track(100, 3, 22050);
  std::vector<float> dirty = clean;
  std::vector<float> zeroed = clean;
  for (std::size_t i = 1000; i < dirty.size(); i += 977) {
    dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    zeroed[i] = 0.0F;
  }
  EXPECT_EQ(measure(dirty, 1, 22050), measure(zeroed, 1, 22050));
}

TEST(FeatureAccumulator, ClickTracksAtKnownTempos) {
  for (const double bpm : {75.0, 96.0, 120.0, 128.0, 140.0}) {
    SCOPED_TRACE(bpm);
    const SoundFeatures f = measure(click_track(bpm, 20, 44100), 1, 44100);
    ASSERT_TRUE(f.tempo);
    EXPECT_NEAR(f.tempo->bpm, bpm, bpm * 0.02);
    EXPECT_GT(f.profile.punch_db, 6.0F);
    EXPECT_GT(f.profile.active, 0.0F);
    EXPECT_EQ(f.tone.size(), 16U);
    EXPECT_EQ(f.onsets.size(), 500U);
  }
}

TEST(FeatureAccumulator, ChordsInAKnownKeyInStereo) {
  // I–IV–V–I in D major, two seconds a chord, the same in both channels.
  constexpr std::uint32_t kRate = 44100;
  const std::vector<std::array<int, 3>> chords{{62, 66, 69}, {67, 71, 74}, {69, 73, 76}, {62, 66, 69}};
  std::vector<float> x;
  for (int round = 0; round < 2; ++round) {
    for (const auto& chord : chords) {
      for (std::size_t i = 0; i < 2 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        for (int note : chord) {
          const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
          for (int h = 1; h <= 4; ++h) v += 0.08 / h * std::sin(2 * std::numbers::pi * hz * h * t);
        }
        x.push_back(static_cast<float>(v));
        x.push_back(static_cast<float>(v));
      }
    }
  }
  const SoundFeatures f = measure(x, 2, kRate);
  ASSERT_TRUE(f.key);
  EXPECT_EQ(f.key->key.tonic, "D");
  EXPECT_EQ(f.key->key.mode, lexicon::Mode::Major);
  EXPECT_EQ(f.chroma.size(), 24U);
  EXPECT_GT(f.profile.tonal, 0.02F);
  EXPECT_LT(f.profile.noisiness, 0.45F);
}

TEST(FeatureAccumulator, NoiseHasNoKey) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-0.5F, 0.5F);
  std::vector<float> x(44100 * 6);
  for (float& v : x) v = noise(rng);
  const SoundFeatures f = measure(x, 1, 44100);
  EXPECT_FALSE(f.key);
  EXPECT_TRUE(f.chroma.empty());
  EXPECT_GT(f.profile.noisiness, 0.45F);
}

}  // namespace
}  // namespace quor_core::features
