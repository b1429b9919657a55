/*
 * Checks the streaming analyser and its descriptors on synthetic signals whose right answers can
 * be worked out by hand. Three routes are used: samples go through `Analyser`, where the running
 * measurements are read before `finish` consumes it; loud blocks are fed straight to `LoudBlocks`;
 * and hand-built `Measurements` go straight to `describe`, so that a gate or threshold can be
 * tested without a signal that hits it exactly. The hand-built inputs start from a quiet or steady
 * base and then have level runs and onset values written over it, so the order of those writes
 * matters. A last group compares whole records bit for bit on inputs drawn from a fixed integer
 * sequence.
 */
#include "quor-core/analysis/descriptors.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace quor_core::analysis {
namespace {

// The phase is computed in double and starts at zero in each call, so two calls pushed one after
// the other join without a phase step only when the first holds whole cycles.
std::vector<float> sine(double hz, std::size_t samples, std::uint32_t rate, float amplitude = 0.5F) {
  std::vector<float> x(samples);
  for (std::size_t i = 0; i < samples; ++i)
    x[i] =
        amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return x;
}

// The factor sets the width that should come out: 1 leaves no side signal, −1 leaves no mid
// signal, and 0 makes mid and side equal in size, which is a width of 1.
std::vector<float> stereo(const std::vector<float>& left, float right_factor) {
  std::vector<float> out;
  for (float v : left) {
    out.push_back(v);
    out.push_back(v * right_factor);
  }
  return out;
}

TEST(AnalyserSettings, FollowTheRate) {
  // The low flatness bin rounds up and the high one rounds down: at 48,000 Hz, 60 · 4096 / 48000 =
  // 5.12 gives 6 and 10000 · 4096 / 48000 = 853.3 gives 853. At 8,000 Hz 10 kHz lies above half
  // the rate, so the high bin stops at N/2 = 512. Rate 0 is worked out as rate 1, where the lags
  // stop at 2, both flatness bins at 512, and the shift is 256 / (2 · 1) = 128.
  const struct {
    std::uint32_t rate;
    std::size_t n, m, h, lag_min, lag_max, flat_low, flat_high, shift;
  } cases[] = {
      {44100, 4096, 1024, 441, 44, 1160, 6, 928, 1}, {48000, 4096, 1024, 480, 48, 1263, 6, 853, 1},
      {22050, 2048, 512, 221, 22, 580, 6, 928, 1},   {8000, 1024, 256, 80, 8, 210, 8, 512, 1},
      {96000, 8192, 2048, 960, 96, 2526, 6, 853, 1}, {0, 1024, 256, 1, 2, 2, 512, 512, 128},
  };
  for (const auto& c : cases) {
    const auto s = Settings::for_rate(c.rate);
    EXPECT_EQ(s.long_length, c.n) << c.rate;
    EXPECT_EQ(s.short_length, c.m) << c.rate;
    EXPECT_EQ(s.step, c.h) << c.rate;
    EXPECT_EQ(s.lag_min, c.lag_min) << c.rate;
    EXPECT_EQ(s.lag_max, c.lag_max) << c.rate;
    EXPECT_EQ(s.flat_low, c.flat_low) << c.rate;
    EXPECT_EQ(s.flat_high, c.flat_high) << c.rate;
    EXPECT_EQ(s.onset_shift(), c.shift) << c.rate;
    EXPECT_EQ(s.block_length, 10 * static_cast<std::size_t>(c.rate == 0 ? 1 : c.rate)) << c.rate;
  }
}

// With N = 4096 the first frame needs a full ring and the next one 2048 samples more, so the sizes
// sit one sample below and exactly on 4096 and 6144.
TEST(Analyser, LongFramesEndEveryHalfFrame) {
  for (const auto& [samples, frames] :
       {std::pair<std::size_t, std::size_t>{4095, 0}, {4096, 1}, {6143, 1}, {6144, 2}}) {
    Analyser a(44100);
    a.push_interleaved(sine(440, samples, 44100), 1);
    EXPECT_EQ(a.measurements().frames.size(), frames) << samples;
  }
}

TEST(Analyser, ElevenMinutesStopAtTheirCaps) {
  Analyser a(8000);  // a low rate keeps the test quick; the caps count frames and steps
  // One second of 110 Hz is a whole number of cycles, so the repeated blocks join into one steady
  // tone.
  const auto block = stereo(sine(110, 8000, 8000), 0.0F);
  // 660 s make 66,000 level steps of 80 samples and more than 10,000 long frames at a hop of 512,
  // well past both caps.
  for (std::size_t second = 0; second < 660; ++second) a.push_interleaved(block, 2);
  EXPECT_EQ(a.measurements().levels.size(), kMaxLevels);
  EXPECT_EQ(a.measurements().frames.size(), kMaxFrames);
  EXPECT_LE(a.measurements().onsets.size(), kMaxLevels + 1);
  const auto d = std::move(a).finish();
  EXPECT_FLOAT_EQ(d.width, 1.0F);  // over all eleven minutes
  // The sixty-six full blocks are equally loud, so the 12 dB rule removes none and the limit of
  // three decides.
  EXPECT_EQ(d.loud_blocks.size(), 3U);
}

TEST(Analyser, WholeInterleavedFramesOnlyAndChannelsZeroIsOne) {
  // At 100 Hz the level step is one sample, so the envelope counts the frames taken.
  Analyser a(100);
  // Seven samples in two channels make three frames; the 9 is left over. Had it been carried into
  // the next push, the fourth level below would not be 0.25.
  a.push_interleaved(std::vector<float>{1, 1, 0.5F, 0.5F, 0, 0, 9}, 2);
  ASSERT_EQ(a.measurements().levels.size(), 3U);
  EXPECT_FLOAT_EQ(a.measurements().levels[0], 1.0F);
  EXPECT_FLOAT_EQ(a.measurements().levels[1], 0.25F);
  a.push_interleaved(std::vector<float>{0.5F}, 0);  // starts with its own first frame
  ASSERT_EQ(a.measurements().levels.size(), 4U);
  EXPECT_FLOAT_EQ(a.measurements().levels[3], 0.25F);
}

TEST(Analyser, OnsetValuesStartAtTheSecondShortFrame) {
  Analyser a(44100);
  auto x = sine(440, 1024, 44100);
  a.push_interleaved(x, 1);
  EXPECT_TRUE(a.measurements().onsets.empty());  // the first short frame stores nothing
  // Short frames are one level step apart, so 441 samples after the first 1024 complete the second
  // one. The louder tone at another pitch raises its spectrum over the first, which gives a
  // positive onset value.
  a.push_interleaved(sine(1000, 441, 44100, 0.9F), 1);
  ASSERT_EQ(a.measurements().onsets.size(), 3U);  // shift 1 + frame 1
  // The places before the first stored value are filled with zeros, so that an onset index and a
  // level index mean the same time.
  EXPECT_EQ(a.measurements().onsets[0], 0.0F);
  EXPECT_EQ(a.measurements().onsets[1], 0.0F);
  EXPECT_GT(a.measurements().onsets[2], 0.0F);
}

TEST(Analyser, NonFiniteSamplesAreSilence) {
  auto clean = sine(220, 20000, 44100);
  auto dirty = clean;
  // The stride is odd, so the damaged indices alternate between even and odd and both NaN and
  // infinity occur. The clean copy has zeros in the same places, which is why exact equality can
  // be asked for below; a NaN that leaked through would also fail, since it equals nothing.
  for (std::size_t i = 0; i < dirty.size(); i += 997) {
    clean[i] = 0.0F;
    dirty[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  }
  Analyser a(44100);
  Analyser b(44100);
  a.push_interleaved(stereo(clean, 1.0F), 2);
  b.push_interleaved(stereo(dirty, 1.0F), 2);
  ASSERT_EQ(a.measurements().frames.size(), b.measurements().frames.size());
  for (std::size_t i = 0; i < a.measurements().frames.size(); ++i) {
    EXPECT_EQ(a.measurements().frames[i].energy, b.measurements().frames[i].energy);
    EXPECT_EQ(a.measurements().frames[i].pitch_hz, b.measurements().frames[i].pitch_hz);
  }
  EXPECT_EQ(a.measurements().levels, b.measurements().levels);
  EXPECT_EQ(a.measurements().onsets, b.measurements().onsets);
  EXPECT_EQ(std::move(a).finish().width, std::move(b).finish().width);
}

TEST(Analyser, SilenceMeasuresNothing) {
  Analyser a(44100);
  // Exactly ten seconds, so one loud block is completed while streaming and must still be left out
  // at the end because it is silent.
  a.push_interleaved(std::vector<float>(441000, 0.0F), 1);
  for (const auto& f : a.measurements().frames) {
    EXPECT_EQ(f.energy, 0.0F);
    EXPECT_EQ(f.clarity, 0.0F);
    EXPECT_EQ(f.pitch_hz, 0.0F);
  }
  // The floor of 1e-10 is −100 dB, which keeps a logarithm of a level finite.
  for (float e : a.measurements().levels) EXPECT_EQ(e, 1e-10F);
  const auto d = std::move(a).finish();
  EXPECT_EQ(d.transients, 0U);
  EXPECT_EQ(d.active, 0.0F);
  EXPECT_EQ(d.flatness, 0.0F);
  EXPECT_EQ(d.width, 0.0F);
  EXPECT_TRUE(d.loud_blocks.empty());

  // An analyser that never got a sample must finish as well, with zeros rather than divisions by
  // an empty count.
  const auto nothing = Analyser(48000).finish();
  EXPECT_EQ(nothing.transients, 0U);
  EXPECT_EQ(nothing.active, 0.0F);
  EXPECT_TRUE(nothing.loud_blocks.empty());
}

TEST(Analyser, SineOf440HzIsPitchedAt69) {
  Analyser a(44100);
  a.push_interleaved(sine(440, 44100 * 3, 44100), 1);
  // This refers into the analyser, so it is read only before `finish` consumes it.
  const auto& frames = a.measurements().frames;
  ASSERT_GT(frames.size(), 50U);
  for (std::size_t i = 2; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].pitch_hz, 440.0F, 1.0F) << i;
    EXPECT_GT(frames[i].clarity, 0.95F) << i;
  }
  const auto d = std::move(a).finish();
  // MIDI note 69 is 440 Hz, so a right pitch gives 69 with no fraction.
  EXPECT_NEAR(d.pitch_median, 69.0F, 0.05F);
  EXPECT_FLOAT_EQ(d.voiced, 1.0F);
  EXPECT_GT(d.pitch_steady, 0.95F);
  EXPECT_GT(d.band_shares[3], 0.95F);  // 250–500 Hz
  EXPECT_LT(d.flatness, 0.05F);
  EXPECT_GT(d.active, 0.99F);
  EXPECT_EQ(d.transients, 0U);
  ASSERT_EQ(d.loud_blocks.size(), 1U);  // 3 s: closed at the end as the only block
  EXPECT_NEAR(d.loud_blocks[0].rms, 0.5F / std::numbers::sqrt2_v<float>, 1e-3F);
  EXPECT_EQ(d.loud_blocks[0].samples.size(), 44100U * 3);
}

TEST(Analyser, WidthOfTwoChannelsOnly) {
  const auto x = sine(330, 20000, 44100);
  // Mid is half the sum and side half the difference: with the right channel at half level they
  // are 0.75x and 0.25x, so the energy ratio is 0.0625 / 0.5625 = 1/9.
  const struct {
    const char* what;
    std::vector<float> samples;
    std::size_t channels;
    float width;
  } cases[] = {
      {"mono", x, 1, 0.0F},
      {"identical channels", stereo(x, 1.0F), 2, 0.0F},
      {"inverted channel", stereo(x, -1.0F), 2, 1.0F},
      {"half-level right", stereo(x, 0.5F), 2, (0.25F * 0.25F) / (0.75F * 0.75F)},
      {"six channels", std::vector<float>(6 * 20000, 0.3F), 6, 0.0F},
  };
  for (const auto& c : cases) {
    Analyser a(44100);
    a.push_interleaved(c.samples, c.channels);
    EXPECT_NEAR(std::move(a).finish().width, c.width, 1e-5F) << c.what;
  }
}

// Blocks of 10 samples stand for the analyser's ten seconds (one sample a second).
std::vector<float> keep(const std::vector<float>& levels_per_second) {
  LoudBlocks k(10);
  for (float v : levels_per_second) k.push(v);
  std::vector<float> rms;
  // `finish` returns its blocks by value, so the loop keeps the result alive while it reads it.
  for (const auto& b : std::move(k).finish()) rms.push_back(b.rms);
  return rms;
}

std::vector<float> seconds(std::initializer_list<std::pair<std::size_t, float>> runs) {
  std::vector<float> out;
  for (auto [count, level] : runs) out.insert(out.end(), count, level);
  return out;
}

TEST(LoudBlocks, KeepsTheThreeLoudest) {
  // Results come in held order, not sorted. In the 45 s case 0.2, 0.5 and 0.3 fill the slots, 0.6
  // takes the place of 0.2, and the closing 5 s block of 0.4 takes that of 0.3, giving 0.6, 0.5,
  // 0.4. A single last second is under a quarter block and is dropped, but two seconds alone are
  // kept because nothing else is held. The 12 dB limit is inclusive: 0.8 · 0.25 = 0.2 stays and
  // 0.19 goes.
  const struct {
    const char* what;
    std::vector<float> signal;
    std::vector<float> rms;
  } cases[] = {
      {"empty", {}, {}},
      {"2 s closed at the end", seconds({{2, 0.5F}}), {0.5F}},
      {"21 s: the last second dropped", seconds({{10, 0.5F}, {10, 0.4F}, {1, 0.9F}}), {0.5F, 0.4F}},
      {"25 s: a 5 s block closed", seconds({{10, 0.5F}, {10, 0.4F}, {5, 0.3F}}), {0.5F, 0.4F, 0.3F}},
      {"45 s: three loudest of five",
       seconds({{10, 0.2F}, {10, 0.5F}, {10, 0.3F}, {10, 0.6F}, {5, 0.4F}}),
       {0.6F, 0.5F, 0.4F}},
      {"an equal block does not replace",
       seconds({{10, 0.3F}, {10, 0.5F}, {10, 0.4F}, {10, 0.3F}}),
       {0.3F, 0.5F, 0.4F}},
      {"12 dB below the loudest left out", seconds({{10, 0.8F}, {10, 0.19F}, {10, 0.2F}}), {0.8F, 0.2F}},
      {"silence", seconds({{35, 0.0F}}), {}},
  };
  for (const auto& c : cases) {
    const auto got = keep(c.signal);
    ASSERT_EQ(got.size(), c.rms.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.rms[i], 1e-6F) << c.what << " " << i;
  }
}

// Measurements made by hand, at 44,100 Hz: one loud frame passes the frame gate.
Measurements base(std::size_t steps, float level_db = -20.0F) {
  Measurements m;
  m.settings = Settings::for_rate(44100);
  Frame loud;
  loud.energy = 1e6F;
  loud.bands[4] = 1.0F;
  m.frames.assign(200, loud);
  // Levels are mean squares, so decibels divide by 10 and not 20: −20 dB is 0.01. The onset list
  // stays empty, so this base has no transients until a test adds some.
  m.levels.assign(steps, std::pow(10.0F, level_db / 10.0F));
  return m;
}

// Writes steps `from` up to but not including `to`, without a bounds check: `to` must not exceed
// the number of levels. A later call overwrites an earlier one.
void set_level(Measurements& m, std::size_t from, std::size_t to, float db) {
  for (std::size_t i = from; i < to; ++i) m.levels[i] = std::pow(10.0F, db / 10.0F);
}

TEST(Descriptors, LevelGateNeverBelowMinus70) {
  auto m = base(30);
  set_level(m, 0, 10, -40.0F);
  set_level(m, 10, 20, -65.0F);
  set_level(m, 20, 30, -80.0F);
  // The ten steps at −80 dB are not active, the twenty others are. The percentiles take the lower
  // index without interpolating: 0.5 · 19 = 9.5 becomes 9, which is still −65, and 0.97 · 19 =
  // 18.43 becomes 18, which is −40. Interpolating the median would give 12.5 dB instead of 25.
  const auto d = describe(m, {});
  EXPECT_FLOAT_EQ(d.active, 20.0F / 30.0F);
  EXPECT_NEAR(d.dynamics_db, 25.0F, 1e-4F);  // of ten −65 and ten −40 sorted: v[18] − v[9]
}

TEST(Descriptors, QuietFilesAndQuietFramesGiveNothing) {
  auto m = base(100, -100.0F);
  // The gate is about 0.105 here. The frames still carry a band value of 1, so a share of 0 shows
  // that the gate left them out.
  for (auto& f : m.frames) f.energy = 1e-4F;  // below (4096/4)² · 1e-7
  const auto d = describe(m, {});
  EXPECT_EQ(d.active, 0.0F);
  EXPECT_EQ(d.band_shares[4], 0.0F);
}

TEST(Descriptors, PitchRangeNeedsFiveVoicedFrames) {
  // Unlike the level percentiles, these interpolate: with five notes the 90th lies at 0.9 · 4 =
  // 3.6, so 65 + 0.6 · 2 = 66.2, and the 10th at 0.4, so 60 + 0.4 · 2 = 60.8. Four notes are too
  // few and give 0.
  for (const auto& [notes, range] : {std::pair<std::vector<float>, float>{{60, 62, 64, 65}, 0.0F},
                                     {{60, 62, 64, 65, 67}, 66.2F - 60.8F}}) {
    const float median = notes.size() % 2 == 1 ? notes[notes.size() / 2]
                                               : (notes[notes.size() / 2 - 1] + notes[notes.size() / 2]) / 2;
    auto m = base(100);
    // The frames from `base` have no pitch, so they are removed to leave only the voiced ones.
    m.frames.clear();
    for (float n : notes) {
      Frame f;
      f.energy = 1e6F;
      f.clarity = 0.9F;
      f.pitch_hz = 440.0F * std::pow(2.0F, (n - 69.0F) / 12.0F);
      m.frames.push_back(f);
    }
    const auto d = describe(m, {});
    EXPECT_NEAR(d.pitch_range, range, 1e-3F) << notes.size();
    EXPECT_NEAR(d.pitch_median, median, 1e-3F);
    // The steps are of one or two semitones, so a single semitone between neighbouring frames
    // already counts as a jump.
    EXPECT_FLOAT_EQ(d.pitch_jump, 1.0F);
  }
}

// Hits: a rise of 30 dB from −40 dB at each index, and a strong onset value there.
Measurements hits(std::size_t steps, std::initializer_list<std::size_t> at, float base_db = -40.0F) {
  auto m = base(steps, base_db);
  m.onsets.assign(steps, 0.01F);
  for (std::size_t i : at) {
    // The level rises one step before the onset value. The two limits keep a hit at index 0 from
    // wrapping the unsigned subtraction and one near the end from writing past the levels.
    set_level(m, i >= 1 ? i - 1 : 0, std::min(i + 8, steps), -10.0F);
    m.onsets[i] = 10.0F;
  }
  return m;
}

std::uint64_t transients_of(std::size_t steps, std::initializer_list<std::size_t> at) {
  return describe(hits(steps, at), {}).transients;
}

TEST(Descriptors, TransientsNeedRoomAroundThem) {
  EXPECT_EQ(transients_of(300, {100, 200}), 2U);
  EXPECT_EQ(transients_of(300, {0, 1, 2, 297, 298, 299}), 0U);  // the edges are never transients
  EXPECT_EQ(transients_of(300, {100, 104}), 1U);                // 40 ms after one
  // Here the two raised runs merge into one from step 99 to 112, and the second hit is still
  // counted.
  EXPECT_EQ(transients_of(300, {100, 105}), 2U);                // 50 ms after one
  EXPECT_EQ(transients_of(7, {3}), 0U);                         // fewer than 8 onset values
  auto flat = hits(300, {100});
  // This overwrites the raised run of the hit but leaves its strong onset value, so the level
  // condition alone must reject it.
  set_level(flat, 0, 300, -20.0F);  // no rise in level: not a transient
  EXPECT_EQ(describe(flat, {}).transients, 0U);
}

TEST(Descriptors, PunchIsCappedAndNeedsItsTail) {
  // The punch is the rise from −40 to −10 dB. From −80 dB it would be 70, which is cut to 40.
  EXPECT_NEAR(describe(hits(300, {100}), {}).punch_db, 30.0F, 1e-3F);
  EXPECT_FLOAT_EQ(describe(hits(300, {100}, -80.0F), {}).punch_db, 40.0F);
  // Only 20 steps are left from the hit to the end: enough for a transient, too few for its punch,
  // so the median has nothing to work on and is 0.
  const auto late = describe(hits(300, {280}), {});
  EXPECT_EQ(late.transients, 1U);
  EXPECT_EQ(late.punch_db, 0.0F);
}

TEST(Descriptors, EntriesAfterAQuarterSecondOfQuiet) {
  // A pause of 24 steps is 240 ms and gives no entry; 25 steps are 250 ms and give one. The start
  // at step 0 is not an entry. The span runs from the first active step to the last, pause
  // included, so it is 2.25 s and the five quiet steps at the end do not lengthen it.
  for (const auto& [pause, entries] : {std::pair<std::size_t, float>{24, 0.0F}, {25, 60.0F / 2.25F}}) {
    auto m = base(100 + pause + 100 + 5);
    set_level(m, 100, 100 + pause, -100.0F);
    set_level(m, 200 + pause, m.levels.size(), -100.0F);
    const auto d = describe(m, {});
    EXPECT_NEAR(d.entries_per_minute, pause == 25 ? entries : 0.0F, 1e-3F) << pause;
  }
  // An active span under a second counts as one second, and under half a second as half.
  auto brief = base(40, -100.0F);
  set_level(brief, 10, 30, -20.0F);
  EXPECT_FLOAT_EQ(describe(brief, {}).transient_rate, 0.0F);
  auto one = hits(100, {50}, -100.0F);
  // The levels from `hits` are replaced by a short sound in steps 45 to 57, while the onset value
  // at 50 stays. The active span is then at most 0.13 s and is counted as half a second, so one
  // transient makes a rate of 2.
  set_level(one, 0, 100, -100.0F);
  set_level(one, 48, 58, -10.0F);
  set_level(one, 45, 48, -40.0F);
  const auto d = describe(one, {});
  ASSERT_EQ(d.transients, 1U);
  EXPECT_FLOAT_EQ(d.transient_rate, 1.0F / 0.5F);
}

TEST(Descriptors, TransientPitchSpread) {
  // Transients at steps 100, 200, 300 and 400 lie in long frames 21, 43, 64 and 86; their pitch
  // comes from the four frames after.
  const struct {
    std::vector<float> notes;
    float spread;
  } cases[] = {
      {{60, 65, 70}, 0.0F},
      {{60, 60.5F, 61, 59.5F}, 0.0F},
      {{60, 65, 70, 75}, 0.75F},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < c.notes.size(); ++k) at.push_back(100 * (k + 1));
    // `hits` takes an initializer list, which cannot be filled from a vector made at run time, so
    // the same raised levels and onset values are written by hand below.
    auto m = hits(500, {});
    for (std::size_t k = 0; k < at.size(); ++k) {
      const std::size_t i = at[k];
      set_level(m, i - 1, i + 8, -10.0F);
      m.onsets[i] = 10.0F;
      // Long frames are 2048 samples apart and level steps 441, so step 100 gives 44100 / 2048 =
      // 21. The hits are at least 21 frames apart, so the groups of four pitched frames never
      // overlap.
      const std::size_t f = i * 441 / 2048;
      for (std::size_t j = f + 1; j < f + 5; ++j) {
        m.frames[j].clarity = 0.8F;
        m.frames[j].pitch_hz = 440.0F * std::pow(2.0F, (c.notes[k] - 69.0F) / 12.0F);
      }
    }
    const auto d = describe(m, {});
    EXPECT_EQ(d.transients, c.notes.size());
    EXPECT_NEAR(d.transient_pitch_spread, c.spread, 1e-6F) << c.notes.size();
  }
}

// A click track: transients at the clicks, rate and punch from the real signal path.
TEST(Analyser, ClickTrackHasItsTransients) {
  const std::uint32_t rate = 44100;
  std::vector<float> x(rate * 8, 0.0F);
  std::mt19937 rng(3);
  // The standard fixes the numbers of the generator but not how this distribution uses them, so
  // the noise can differ between libraries; apart from the count, the checks below use tolerances
  // or bounds.
  std::normal_distribution<float> noise(0.0F, 0.001F);
  for (auto& v : x) v = noise(rng);
  for (std::size_t beat = 0; beat < 16; ++beat) {
    // The last click starts at sample 341,775 of 352,800, so each of the sixteen has its full tail
    // inside the file.
    const std::size_t at = rate / 4 + beat * rate / 2;  // 120 BPM
    for (std::size_t i = 0; i < 2000 && at + i < x.size(); ++i)
      x[at + i] +=
          0.8F * std::exp(-static_cast<float>(i) / 300.0F) *
          static_cast<float>(std::sin(2 * std::numbers::pi * 1500.0 * static_cast<double>(i) / rate));
  }
  Analyser a(rate);
  a.push_interleaved(x, 1);
  const auto d = std::move(a).finish();
  EXPECT_EQ(d.transients, 16U);
  EXPECT_NEAR(d.transient_rate, 2.0F, 0.15F);
  EXPECT_GT(d.punch_db, 20.0F);
  EXPECT_GT(d.transient_timbre_spread, 0.0F);
  EXPECT_LT(d.transient_timbre_spread, 0.5F);
}

// Measurements that reach every stage of `describe` (both gates, voicing, transients with their
// timbre, pitch and punch, entries, dynamics), made from a fixed integer sequence so that they are
// the same on every machine.
struct DescribeDice {
  std::uint64_t state;
  float next() {  // [0, 1) in steps of 2⁻²⁴
    // The unsigned product wraps modulo 2⁶⁴ by definition. The top 24 bits fit a float exactly, so
    // the division is exact and the result stays below 1.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(state >> 40) / 16777216.0F;
  }
};

Measurements describe_inputs(std::uint64_t seed, std::uint32_t rate, std::size_t frames, std::size_t steps,
                             std::size_t hit_every) {
  // Each draw moves the state on, so adding, removing or reordering a draw below changes the
  // values after it and with them the golden records.
  DescribeDice dice{seed};
  Measurements m;
  m.settings = Settings::for_rate(rate);
  for (std::size_t i = 0; i < frames; ++i) {
    Frame f;
    const float u = dice.next();
    f.energy = 1e6F * u * u * u;
    // The order in which the two draws are evaluated is not fixed, but their product is the same
    // either way.
    for (auto& b : f.bands) b = dice.next() * dice.next();
    f.flatness = dice.next();
    f.clarity = dice.next();
    f.pitch_hz = 110.0F * std::pow(2.0F, 3.0F * dice.next());
    // Three of each seven frames stay within 1 %, about 0.17 semitone, above the frame before,
    // which makes runs of steady pitch. The frame is not yet stored, so `back()` is the previous
    // one, and index 0, which has none, gets a constant.
    if (i % 7 < 3) f.pitch_hz = i == 0 ? 220.0F : m.frames.back().pitch_hz * (1.0F + 0.01F * dice.next());
    m.frames.push_back(f);
  }
  m.levels.resize(steps);
  m.onsets.resize(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    float db = -30.0F + 10.0F * dice.next();
    // The level was drawn before it is replaced, so quiet steps use up as many draws as loud ones.
    if (i % 400 >= 300 && i % 400 < 300 + 30 + i % 11) db = -90.0F;  // quiet runs, some long enough
    m.levels[i] = std::pow(10.0F, db / 10.0F);
    m.onsets[i] = 0.05F * dice.next();
  }
  // The gaps vary with the index: with 37 the hits fall at 37, 76 and 114. Zero means no hits, and
  // the test for it comes first because a start at 0 would add 0 for ever.
  for (std::size_t i = hit_every; hit_every > 0 && i < steps; i += hit_every + i % 5) {
    for (std::size_t j = i; j < std::min(i + 8, steps); ++j) m.levels[j] = std::pow(10.0F, -8.0F / 10.0F);
    m.onsets[i] = 5.0F + dice.next();
  }
  m.mid = 3.0 * dice.next();
  m.side = dice.next();
  return m;
}

// Every number a descriptor record holds, named, in a fixed order.
std::vector<std::pair<const char*, float>> described_fields(const Descriptors& d) {
  // The order is part of the golden data: sixteen named fields, then nine band shares, 25 in all.
  // A new descriptor must be added here and to each stored array.
  std::vector<std::pair<const char*, float>> out = {
      {"transients", static_cast<float>(d.transients)},
      {"flatness", d.flatness},
      {"voiced", d.voiced},
      {"pitch_median", d.pitch_median},
      {"pitch_range", d.pitch_range},
      {"pitch_glide", d.pitch_glide},
      {"pitch_steady", d.pitch_steady},
      {"pitch_jump", d.pitch_jump},
      {"transient_rate", d.transient_rate},
      {"punch_db", d.punch_db},
      {"entries_per_minute", d.entries_per_minute},
      {"active", d.active},
      {"dynamics_db", d.dynamics_db},
      {"transient_pitch_spread", d.transient_pitch_spread},
      {"transient_timbre_spread", d.transient_timbre_spread},
      {"width", d.width},
  };
  for (float share : d.band_shares) out.emplace_back("band share", share);
  return out;
}

// The whole record for each of these inputs, to the bit, as `describe` gave it when its stages
// were first named: any change to a stage shows here as the field it moved.
TEST(Descriptors, GoldenRecordsToTheBit) {
  const struct {
    std::uint64_t seed;
    std::uint32_t rate;
    std::size_t frames, steps, hit_every;
    // Hexadecimal literals hold the exact bits. Some can be checked by hand: seed 1 has 2500
    // steps, or 25 s, so its 64 transients give 2.56 a second, and 7.2 entries a minute means
    // three entries. Seed 4 lasts 0.12 s, so its one transient is divided by half a second and
    // gives 2.
    std::array<float, 25> fields;
  } cases[] = {
      {1, 44100, 400, 2500, 37, {0x1p+6F,        0x1.f08514p-2F, 0x1.f4277cp-3F, 0x1.000568p+6F,
                                 0x1.929964p+4F, 0x1.b6db6ep-2F, 0x1.861862p-3F, 0x1.861862p-2F,
                                 0x1.47ae14p+1F, 0x1.129e36p+4F, 0x1.ccccccp+2F, 0x1.de354p-1F,
                                 0x1.f7b888p+3F, 0x1.8c6318p-1F, 0x1.04406cp-2F, 0x1p+0F,
                                 0x1.b1c692p-4F, 0x1.c2a03cp-4F, 0x1.ca286cp-4F, 0x1.c1036ap-4F,
                                 0x1.edda28p-4F, 0x1.c9d4a4p-4F, 0x1.b2a6e4p-4F, 0x1.b7938cp-4F,
                                 0x1.de841ep-4F}},
      {2, 48000, 120, 900, 23, {0x1.18p+5F,     0x1.b8088cp-2F, 0x1.d738a4p-3F, 0x1.f37c1p+5F,
                                0x1.859b0cp+4F, 0x1.24924ap-3F, 0x1.b6db6ep-2F, 0x1.b6db6ep-2F,
                                0x1.f1c71cp+1F, 0x1.11eb88p+4F, 0x0p+0F,        0x1.eb851ep-1F,
                                0x1.d5fe7p+3F,  0x1.ap-1F,      0x1.2428aap-2F, 0x1p+0F,
                                0x1.fac8fap-4F, 0x1.9b4156p-4F, 0x1.cfc2e4p-4F, 0x1.e858eep-4F,
                                0x1.94f118p-4F, 0x1.d7b6dcp-4F, 0x1.dd3c8ap-4F, 0x1.d53b14p-4F,
                                0x1.92ba4ap-4F}},
      {3, 8000, 60, 600, 0, {0x1.b8p+5F,     0x1.e4f3ep-2F,  0x1.cb08d4p-3F, 0x1.0c6cdap+6F, 0x1.7e5438p+4F,
                             0x0p+0F,        0x0p+0F,        0x1p+0F,        0x1.255556p+3F, 0x1.cb0afp+1F,
                             0x1.4p+3F,      0x1.e66666p-1F, 0x1.2ff1c8p+2F, 0x1.8e38e4p-1F, 0x1.c42ep-3F,
                             0x1.a0cc7p-2F,  0x1.c29e08p-4F, 0x1.6345e4p-4F, 0x1.e579b6p-4F, 0x1.e635d4p-4F,
                             0x1.fe83dep-4F, 0x1.a4fbf8p-4F, 0x1.fd495cp-4F, 0x1.b65dbcp-4F, 0x1.b7459cp-4F}},
      {4, 44100, 5, 12, 4, {0x1p+0F,        0x1.168e78p-1F, 0x1.99999ap-3F, 0x1.ea94cap+5F, 0x0p+0F,
                            0x0p+0F,        0x0p+0F,        0x0p+0F,        0x1p+1F,        0x0p+0F,
                            0x0p+0F,        0x1p+0F,        0x0p+0F,        0x0p+0F,        0x0p+0F,
                            0x1.c7a84ap-3F, 0x1.843c54p-3F, 0x1.5c3966p-3F, 0x1.9ae408p-4F, 0x1.faf25p-5F,
                            0x1.b846e2p-4F, 0x1.298f6p-5F,  0x1.a8cca6p-4F, 0x1.d5a754p-6F, 0x1.9db928p-3F}},
      {5, 22050, 300, 3000, 9, {0x1.9p+7F,      0x1.fa7dfap-2F, 0x1.0fe3cp-2F,  0x1.1070e8p+6F,
                                0x1.a7b128p+4F, 0x1.b6db6ep-3F, 0x1.24924ap-2F, 0x1p-1F,
                                0x1.aaaaaap+2F, 0x1.777414p+3F, 0x0p+0F,        0x1.f46508p-1F,
                                0x0p+0F,        0x1.969696p-1F, 0x1.0fcb4ep-2F, 0x1.c60252p-3F,
                                0x1.db0fdep-4F, 0x1.d44f22p-4F, 0x1.a88d12p-4F, 0x1.c63ea6p-4F,
                                0x1.ea6f96p-4F, 0x1.b91f5ep-4F, 0x1.c2dfb2p-4F, 0x1.d82526p-4F,
                                0x1.a3417cp-4F}},
  };
  for (const auto& c : cases) {
    const auto got =
        described_fields(describe(describe_inputs(c.seed, c.rate, c.frames, c.steps, c.hit_every), {}));
    // Stops before the loop if the lengths differ, since it indexes both lists together.
    ASSERT_EQ(got.size(), c.fields.size());
    // Comparing bits also tells 0 from −0, which a float comparison would treat as equal.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].second), std::bit_cast<std::uint32_t>(c.fields[i]))
          << "seed " << c.seed << ": " << got[i].first << " " << i << " is " << got[i].second << ", not "
          << c.fields[i];
  }
  // The loud blocks pass through as given.
  const auto d = describe(describe_inputs(1, 44100, 10, 10, 0), {LoudBlock{0.5F, {0.25F, -0.25F}}});
  ASSERT_EQ(d.loud_blocks.size(), 1U);
  EXPECT_EQ(d.loud_blocks[0].rms, 0.5F);
  EXPECT_EQ(d.loud_blocks[0].samples, (std::vector<float>{0.25F, -0.25F}));
}

}  // namespace
}  // namespace quor_core::analysis
