/*
 * Drives the feature accumulator with synthetic audio whose right answers are known in advance:
 * click tracks, chords, noise, silence and samples that are not finite numbers. The signal is cut
 * into blocks, pushed in order and finished once, and the tests then compare the measured features
 * with what the signal was built to contain. A fake tagger replaces the real scoring and
 * classifying, so label, mood, ear and guess handling can be checked without a model. The beat
 * model is state shared by the whole process, so the tests that touch it look at its status first
 * and adapt or skip.
 */
#include "quor-core/analysis/features_accumulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::features {
namespace {

// Runs one signal through a fresh accumulator. `block` counts frames, not floats, and `max_blocks`
// limits how many blocks go to the tagger. The tagging is set before the first push, and finishing
// consumes the accumulator, so one call measures exactly one signal.
Finished finish(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate, BeatMode mode,
                std::size_t max_blocks = 3, std::size_t block = 4000, const Tagging* tagging = nullptr) {
  auto acc = FeatureAccumulator::with_beats(rate, mode);
  acc.use_tagging(tagging);
  // Steps by whole frames so a block can't split a stereo pair: 4000 frames of two channels are
  // 8000 floats. The last block is whatever remains, hence the `min`.
  for (std::size_t at = 0; at < samples.size(); at += block * channels)
    acc.push_interleaved(std::span(samples).subspan(at, std::min(block * channels, samples.size() - at)),
                         channels);
  return std::move(acc).finish_with_tags(max_blocks);
}

// For tests that need no tagger. A missing result is recorded as a failure but replaced by empty
// features, so the caller can go on reading fields without dereferencing nothing.
SoundFeatures measure(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate,
                      std::size_t block = 4000) {
  Finished done = finish(samples, channels, rate, BeatMode::Music, 3, block);
  EXPECT_TRUE(done.features);
  EXPECT_FALSE(done.scores);  // no tagger registered
  return done.features.value_or(SoundFeatures{});
}

// A click (a burst of decaying noise) every 60/bpm seconds over a quiet hum.
std::vector<float> click_track(double bpm, double seconds, std::uint32_t rate) {
  // The fixed seed makes repeated calls with the same arguments give the same samples, which lets
  // tests build the signal more than once.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  // The period stays fractional, so clicks don't drift from the stated tempo through rounding. At
  // 120 bpm and 44,100 Hz it is 22,050 samples; at 128 bpm it is 20,671.875.
  const double period = 60.0 / bpm * rate;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double since = std::fmod(static_cast<double>(i), period);
    out[i] = static_cast<float>(0.01 * std::sin(2 * std::numbers::pi * 110 * static_cast<double>(i) / rate));
    // A burst lasts 30 ms with a 5 ms decay constant, so it has fallen to e^-6, about a quarter of
    // a percent of its start, when it is cut off.
    if (since < 0.03 * rate)
      out[i] += static_cast<float>(0.8 * std::exp(-since / (0.005 * rate))) * noise(rng);
  }
  return out;
}

// Without a tagger, a classifier or a beat model, what they would give stays absent.
TEST(FeatureAccumulator, WhatIsNotThereStaysEmpty) {
  const SoundFeatures f = measure(click_track(120, 8, 44100), 1, 44100);
  EXPECT_EQ(f.profile.width, 0.0F);  // mono
  EXPECT_FALSE(f.guess);
  EXPECT_FALSE(f.reason);
  EXPECT_TRUE(f.heard.empty());
  EXPECT_TRUE(f.mood_cues.empty());
  EXPECT_TRUE(f.ear.empty());
  EXPECT_FALSE(f.style);
  if (beats::status() != onnx::kLoaded) {  // an earlier test in this process may have loaded one
    EXPECT_TRUE(f.beats.empty());
    EXPECT_EQ(f.beats_from, 0);
    EXPECT_EQ(beats::status(), onnx::kCouldntLoad);
  }
}

// The left channel carries the clicks and the right is silent, the extreme case of a one-sided
// signal, for which the width is expected to be exactly 1.
TEST(FeatureAccumulator, WidthComesFromTheAnalyser) {
  std::vector<float> x;
  for (float v : click_track(100, 3, 44100)) {
    x.push_back(v);
    x.push_back(0.0F);
  }
  EXPECT_FLOAT_EQ(measure(x, 2, 44100).profile.width, 1.0F);
}

// A stand-in tagger: 527 scores, score i = i / 1000 (so output 520 is 0.52), and a classifier
// that names drums with the best score it is told.
struct FakeTagging {
  std::vector<std::size_t> block_sizes;
  std::vector<float> block_rms;
  float best = 0.9F;
  std::size_t score_count = 527;
  bool had_scores = false;

  // The callbacks capture `this` and write into this object, so the fake must outlive the returned
  // tagging and must not be moved or copied away in between.
  Tagging make() {
    Tagging t;
    // Records the size and RMS level of the blocks in the order they arrive, so a test can check
    // both how many were chosen and that louder ones come first.
    t.tag_blocks = [this](std::span<const std::vector<float>> blocks, std::uint32_t) {
      for (const auto& b : blocks) {
        block_sizes.push_back(b.size());
        double sum = 0;
        for (float v : b) sum += static_cast<double>(v) * v;
        block_rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(b.size()))));
      }
      std::vector<float> scores(score_count);
      for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(i) / 1000.0F;
      return std::optional(scores);
    };
    // Notes whether scores came along, since the classifier is also asked when there are none. The
    // transient check holds because the tests using this fake feed it click tracks.
    t.classify = [this](const analysis::Descriptors& d, std::optional<std::span<const float>> scores) {
      had_scores = scores.has_value();
      EXPECT_GT(d.transients, 0U);
      return std::optional(Verdict{.group = lexicon::Group::Drums,
                                   .confidence = music_model::Confidence::High,
                                   .reason = "Sharp hits with a short decay",
                                   .best_score = best});
    };
    // Scores rise with their index, so walking back from the end gives the strongest first: with
    // 527 scores the first label is "label 526" at 0.526. The second bound keeps a short list from
    // being overrun.
    t.strongest = [](std::span<const float> scores, std::size_t n) {
      std::vector<std::pair<std::string, float>> out;
      for (std::size_t k = 0; k < n && k < scores.size(); ++k)
        out.emplace_back("label " + std::to_string(scores.size() - 1 - k), scores[scores.size() - 1 - k]);
      return out;
    };
    return t;
  }
};

TEST(FeatureAccumulator, TaggingFillsLabelsMoodsEarAndTheGuess) {
  FakeTagging fake;
  const Tagging tagging = fake.make();
  // 35 s: three full blocks and a 5 s one; the loudest come first.
  auto x = click_track(120, 35, 8000);
  // Halving the samples from 10 s to 20 s makes the second full block clearly quieter, so picking
  // blocks by loudness differs from picking them by position.
  for (std::size_t i = 10 * 8000; i < 20 * 8000; ++i) x[i] *= 0.5F;
  const Finished done = finish(x, 1, 8000, BeatMode::Off, 2, 4000, &tagging);
  ASSERT_TRUE(done.features);
  ASSERT_TRUE(done.scores);
  EXPECT_EQ(done.scores->size(), 527U);
  ASSERT_EQ(fake.block_rms.size(), 2U);  // the two loudest of what the keeper held
  EXPECT_GE(fake.block_rms[0], fake.block_rms[1]);
  EXPECT_TRUE(fake.had_scores);
  const SoundFeatures& f = *done.features;
  // These are scores 276 to 282, which the fake sets to index / 1000.
  EXPECT_EQ(f.mood_cues, (std::vector<float>{0.276F, 0.277F, 0.278F, 0.279F, 0.28F, 0.281F, 0.282F}));
  ASSERT_EQ(f.heard.size(), 5U);
  EXPECT_EQ(f.heard[0].label, "label 526");
  // The raw score is 0.526; the stored label score is rounded to two decimals.
  EXPECT_FLOAT_EQ(f.heard[0].score, 0.53F);
  ASSERT_EQ(f.ear.size(), 40U);
  EXPECT_EQ(f.ear[0], 0);     // score 0
  EXPECT_EQ(f.ear[39], 184);  // √0.52 · 255 = 183.9
  ASSERT_TRUE(f.guess);
  EXPECT_EQ(f.guess->group, lexicon::Group::Drums);
  EXPECT_EQ(f.guess->source, classify::LabelSource::Audio);
  EXPECT_EQ(f.guess->confidence, music_model::Confidence::High);
  EXPECT_FALSE(f.guess->instrument);
  EXPECT_EQ(f.reason, "Sharp hits with a short decay");
}

TEST(FeatureAccumulator, WeakVerdictsAndShortScoreListsLeaveOutWhatTheyCannotGive) {
  const auto x = click_track(120, 8, 8000);
  // The lengths sit on either side of the highest index each feature reads. Moods need score 282,
  // so 282 scores are one too few and 283 are enough; the ear needs score 520, so 520 scores fail
  // and 521 pass. With zero blocks there are no scores at all, yet the guess remains because the
  // classifier still answers.
  const struct {
    std::size_t scores;
    float best;
    std::size_t max_blocks;
    bool moods, ear, scored;
  } cases[] = {
      {527, 0.11F, 3, true, true, true}, {282, 0.5F, 3, false, false, true},
      {283, 0.5F, 3, true, false, true}, {520, 0.5F, 3, true, false, true},
      {521, 0.5F, 3, true, true, true},  {527, 0.5F, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.scores << " scores, best " << c.best << ", " << c.max_blocks << " blocks");
    FakeTagging fake;
    fake.score_count = c.scores;
    fake.best = c.best;
    const Tagging tagging = fake.make();
    const Finished done = finish(x, 1, 8000, BeatMode::Off, c.max_blocks, 4000, &tagging);
    const SoundFeatures& f = *done.features;
    EXPECT_EQ(done.scores.has_value(), c.scored);
    EXPECT_EQ(f.mood_cues.size(), c.moods ? 7U : 0U);
    EXPECT_EQ(f.ear.size(), c.ear ? 40U : 0U);
    EXPECT_EQ(f.heard.empty(), !c.scored);
    // A best score of 0.11 falls short of the 0.12 needed to name a group. The guess is withheld,
    // but the reason still tells which group came nearest.
    if (c.best < 0.12F) {
      EXPECT_FALSE(f.guess);
      EXPECT_EQ(f.reason, "Not clear enough to name; nearest is Drums");
    } else {
      EXPECT_TRUE(f.guess);
    }
  }
}

TEST(FeatureAccumulator, BeatBytesAreProbabilities) {
  // The expected bytes are the logistic function times 255, rounded: 0 gives 127.5 and so 128, -1
  // gives 0.269 · 255 = 68.6 and so 69, and 2 gives 0.881 · 255 = 224.6 and so 225. The values of
  // ±1000 check that the extremes settle at 0 and 255.
  EXPECT_EQ(beat_bytes(std::vector<float>{-1000.0F, 0.0F, 1000.0F, -1.0F, 2.0F}),
            (std::vector<std::uint8_t>{0, 128, 255, 69, 225}));
}

// With the stand-in beat model (its first curve is the lowest mel band), the strip covers the
// liveliest 29 seconds of what the mode lets through.
TEST(FeatureAccumulator, BeatsFollowTheModeAndTheLiveliestStretch) {
  QUOR_NEED_ONNX_FIXTURES();
  // The test needs the model path to be set before the first load is tried, so it can't run once
  // that load has succeeded or failed.
  if (beats::status() == onnx::kLoaded || beats::status() == onnx::kCouldntLoad)
    GTEST_SKIP() << "the beat model was already settled in this process";
  temp_dir::TempDir dir("features-beats");
  const auto fx = onnx_fixtures::make(dir.path());
  ASSERT_TRUE(fx.ok);
  beats::set_model_path(fx.path("beats"));

  auto forty = click_track(120, 40, 44100);
  for (std::size_t i = 0; i < 30 * 44100; ++i) forty[i] *= 0.2F;  // the last ten seconds are loudest
  // Strips hold 50 values a second plus one, so 29 s give 1451. The loud part of the 40 s signal
  // is its end, so the window starts at 40 - 29 = 11 s. The two-second loop yields a strip of 24
  // s, while five seconds of music and the half-second one-shot yield none.
  const struct {
    const char* what;
    std::vector<float> samples;
    std::uint32_t rate;
    BeatMode mode;
    std::size_t bytes;
    std::uint16_t from;
  } cases[] = {
      {"40 s of music", forty, 44100, BeatMode::Music, 29 * 50 + 1, 11},
      {"8 s at 22,050 Hz", click_track(120, 8, 22050), 22050, BeatMode::Music, 8 * 50 + 1, 0},
      {"5 s of music", click_track(120, 5, 44100), 44100, BeatMode::Music, 0, 0},
      {"beats off", click_track(120, 8, 44100), 44100, BeatMode::Off, 0, 0},
      {"drums not named", click_track(120, 8, 44100), 44100, BeatMode::DrumsOnly, 0, 0},
      {"a two-second loop", click_track(120, 2, 48000), 48000, BeatMode::Loop, 24 * 50 + 1, 0},
      {"a half-second one-shot", click_track(120, 0.5, 48000), 48000, BeatMode::Loop, 0, 0},
  };
  for (const auto& c : cases) {
    const Finished done = finish(c.samples, 1, c.rate, c.mode);
    ASSERT_TRUE(done.features) << c.what;
    EXPECT_EQ(done.features->beats.size(), c.bytes) << c.what;
    EXPECT_EQ(done.features->beats_from, c.from) << c.what;
  }
  EXPECT_EQ(beats::status(), onnx::kLoaded);

  // A file that states a rate of 2 Hz: its few seconds of samples stand for half an hour, and the
  // feed stops at two minutes' worth instead of taking each block up to the model's rate whole.
  auto acc = FeatureAccumulator::with_beats(2, BeatMode::Music);
  const auto slow = click_track(120, 4, 2000);
  for (std::size_t at = 0; at < slow.size(); at += 4000)
    acc.push_interleaved(std::span(slow).subspan(at, 4000), 1);
  // 2,646,000 is 120 s at 22,050 Hz, with 64 s of slack on top. Taken whole, a single block of
  // 4000 samples at 2 Hz would stand for 2000 s, or 44.1 million samples at that rate.
  EXPECT_LT(acc.beat_feed_size(), std::size_t{2'646'000 + 64 * 22'050});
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
  // Features appear in stages as the file grows: 255 samples give none of these, 300 give the tone
  // curve only, and 4096 also give the centroid and the voice share. The sine is about 491 Hz at
  // this rate.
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
  // Both the start and the step matter: 977 is odd, so the index alternates between even and odd
  // and the bad samples alternate between infinity and NaN. `zeroed` gets a zero at the same
  // places.
  for (std::size_t i = 1000; i < dirty.size(); i += 977) {
    dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    zeroed[i] = 0.0F;
  }
  // Compares the whole feature set, so a NaN leaking into a compared float would fail the test, as
  // NaN is unequal even to itself.
  EXPECT_EQ(measure(dirty, 1, 22050), measure(zeroed, 1, 22050));
}

TEST(FeatureAccumulator, ClickTracksAtKnownTempos) {
  for (const double bpm : {75.0, 96.0, 120.0, 128.0, 140.0}) {
    SCOPED_TRACE(bpm);
    const SoundFeatures f = measure(click_track(bpm, 20, 44100), 1, 44100);
    ASSERT_TRUE(f.tempo);
    // Two percent is 2.4 bpm at 120, tight enough to reject the half and double tempos, 60 and
    // 240.
    EXPECT_NEAR(f.tempo->bpm, bpm, bpm * 0.02);
    EXPECT_GT(f.profile.punch_db, 6.0F);
    EXPECT_GT(f.profile.active, 0.0F);
    EXPECT_EQ(f.tone.size(), 16U);
    // 500 bytes for 20 s is 25 bytes a second, the same density as the 175 bytes for seven seconds
    // of silence.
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
          // Four harmonics at 0.08 / h add up to at most 0.167 a note, so a three-note chord stays
          // within ±0.5 and doesn't clip.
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
  EXPECT_EQ(f.chroma.size(), 48U);  // the key model's four register bands
  EXPECT_GT(f.profile.tonal, 0.02F);
  EXPECT_LT(f.profile.noisiness, 0.45F);
}

// White noise spreads its energy evenly over the pitch classes, so no key should stand out. The
// 0.45 noisiness bound is the one the chord test must stay below.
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
