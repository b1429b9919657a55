#include "quor-core/analysis/key.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/key_model.hpp"

namespace quor_core::chroma {
namespace {

using lexicon::Mode;
using music_model::Confidence;

constexpr std::array<double, 12> kMajor{1.0, 0.29, 0.5, 0.4, 0.6, 0.56, 0.32, 0.8, 0.31, 0.45, 0.42, 0.39};
constexpr std::array<double, 12> kMinor{1.0,  0.31, 0.44, 0.58, 0.33, 0.49,
                                        0.29, 0.78, 0.43, 0.29, 0.53, 0.32};

std::array<double, 12> rotated(const std::array<double, 12>& profile, std::size_t tonic) {
  std::array<double, 12> out{};
  for (std::size_t k = 0; k < 12; ++k) out[(tonic + k) % 12] = profile[k];
  return out;
}

// Chords of three tones, each with a few falling harmonics, two seconds apiece at 22,050 Hz.
Reading progression(const std::vector<std::array<int, 3>>& chords) {
  constexpr std::uint32_t kRate = 22050;
  ChromaAccumulator acc(kRate);
  for (const auto& chord : chords) {
    for (std::size_t i = 0; i < 2 * kRate; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double v = 0;
      for (int note : chord) {
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (int h = 1; h <= 4; ++h) v += 0.08 / h * std::sin(2 * std::numbers::pi * hz * h * t);
      }
      acc.push(static_cast<float>(v));
    }
  }
  return std::move(acc).finish();
}

TEST(Key, TonicsAreSpelledFromTheTable) {
  const std::array<std::string, 12> names{"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(tonic_name(i), names[i]);
}

TEST(Key, NothingFromSilenceOrAFlatProfile) {
  EXPECT_FALSE(key_from_chroma(std::vector<double>(12, 0.0)));
  EXPECT_FALSE(key_from_chroma(std::vector<double>{}));
  EXPECT_FALSE(key_from_chroma(std::vector<double>(12, 1.0)));  // no variance: correlation 0
  EXPECT_FALSE(estimate_key(Reading{}));

  // Equal scores keep the order they were made in: lower tonic first, major before minor.
  const auto flat = ranked(std::array<double, 12>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(flat.size(), 24U);
  EXPECT_EQ(flat[0].tonic, 0U);
  EXPECT_EQ(flat[0].mode, Mode::Major);
  EXPECT_EQ(flat[1].tonic, 0U);
  EXPECT_EQ(flat[1].mode, Mode::Minor);
  EXPECT_EQ(flat[23].tonic, 11U);
}

TEST(Key, StoredChromaByProfile) {
  // A stored chroma of 12 or 24 values doesn't fit the key model's 48 inputs: every length
  // folds onto twelve classes and the profiles decide.
  ASSERT_NE(key_model(), nullptr);
  struct Case {
    std::size_t tonic;
    Mode mode;
    const char* name;
  };
  for (const Case c : {Case{0, Mode::Major, "C"}, Case{3, Mode::Major, "Eb"}, Case{6, Mode::Minor, "F#"},
                       Case{9, Mode::Minor, "A"}, Case{10, Mode::Major, "Bb"}}) {
    SCOPED_TRACE(c.name);
    const auto profile = rotated(c.mode == Mode::Major ? kMajor : kMinor, c.tonic);
    std::vector<double> two_bands(profile.begin(), profile.end());
    for (double v : profile) two_bands.push_back(v / 2);  // a second register band, quieter
    for (const auto& values : {std::vector<double>(profile.begin(), profile.end()), two_bands}) {
      const auto found = key_from_chroma(values);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->estimate.key.tonic, c.name);
      EXPECT_EQ(found->estimate.key.mode, c.mode);
      EXPECT_EQ(found->estimate.confidence, Confidence::Medium);
      ASSERT_EQ(found->scores.size(), 2U);
      EXPECT_NEAR(found->scores[0], 1.0, 1e-6);
    }
  }
}

TEST(Key, ProfileDecisionWithoutBlocks) {
  // No blocks: agreement 0 of 0, so medium needs a margin of at least 0.05 over the runner-up.
  const auto c_major = ranked(rotated(kMajor, 0));
  const auto clear = profile_estimate({}, c_major, 0.0);
  EXPECT_EQ(clear.scores, (std::vector<float>{1.0F, clear.scores[1], 0.0F, 0.0F}));
  EXPECT_EQ(clear.estimate.confidence, clear.scores[1] >= 0.05F ? Confidence::Medium : Confidence::Low);
  std::vector<Candidate> close{{0.9, 0, Mode::Major}, {0.88, 9, Mode::Minor}};
  EXPECT_EQ(profile_estimate({}, close, 0.0).estimate.confidence, Confidence::Low);
  close[1].score = 0.85;
  EXPECT_EQ(profile_estimate({}, close, 0.0).estimate.confidence, Confidence::Medium);
  std::vector<Candidate> weak{{0.69, 0, Mode::Major}, {0.2, 9, Mode::Minor}};
  EXPECT_EQ(profile_estimate({}, weak, 0.0).estimate.confidence, Confidence::Low);
}

TEST(Key, ChordProgressionsInKnownKeys) {
  struct Case {
    int tonic;  // MIDI note of the tonic in the fourth octave
    Mode mode;
    const char* name;
  };
  for (const Case c :
       {Case{60, Mode::Major, "C"}, Case{63, Mode::Major, "Eb"}, Case{67, Mode::Major, "G"},
        Case{57, Mode::Minor, "A"}, Case{66, Mode::Minor, "F#"}, Case{58, Mode::Minor, "Bb"}}) {
    SCOPED_TRACE(c.name);
    const int third = c.mode == Mode::Major ? 4 : 3;
    const int t = c.tonic;
    // I–IV–V–I (i–iv–V–i in minor, with the raised seventh in the dominant).
    const std::vector<std::array<int, 3>> chords{{t, t + third, t + 7},
                                                 {t + 5, t + 5 + third, t + 12},
                                                 {t + 7, t + 11, t + 14},
                                                 {t, t + third, t + 7}};
    const Reading r = progression(chords);
    const auto found = estimate_key(r);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->estimate.key.tonic, c.name);
    EXPECT_EQ(found->estimate.key.mode, c.mode);
    ASSERT_EQ(found->scores.size(), 4U);
    EXPECT_EQ(found->scores[3], static_cast<float>(r.blocks.size()));
  }
}

// Am–F–C–G holds the very chords of C–G–Am–F: how long each pitch class sounded cannot tell the
// two keys apart, so whichever the model names, it is never called sure.
TEST(Key, LoopsSharingTheirChordsWithTheRelativeKeyAreNeverSure) {
  const std::vector<std::vector<std::array<int, 3>>> loops{
      {{57, 60, 64}, {53, 57, 60}, {60, 64, 67}, {55, 59, 62}},   // i–VI–III–VII in A minor
      {{60, 64, 67}, {55, 59, 62}, {57, 60, 64}, {53, 57, 60}},   // I–V–vi–IV in C major
      {{62, 65, 69}, {58, 62, 65}, {65, 69, 72}, {60, 64, 67}}};  // i–VI–III–VII in D minor
  for (const auto& loop : loops) {
    std::vector<std::array<int, 3>> twice = loop;
    twice.insert(twice.end(), loop.begin(), loop.end());
    const auto found = estimate_key(progression(twice));
    ASSERT_TRUE(found);
    EXPECT_NE(found->estimate.confidence, Confidence::High) << found->estimate.key.tonic;
  }
}

}  // namespace
}  // namespace quor_core::chroma
