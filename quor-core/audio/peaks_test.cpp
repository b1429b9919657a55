#include "quor-core/audio/peaks.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::peaks {
namespace {

Finished run(std::size_t channels, bool float_samples, const std::vector<float>& samples,
             std::optional<std::uint32_t> rate = std::nullopt, std::size_t points = 800) {
  PeakAccumulator acc(channels, float_samples);
  if (rate) acc.set_sample_rate(*rate);
  // Fed in uneven blocks, as decoders hand them over.
  const std::size_t sizes[] = {7, 256, 1000, 3};
  std::size_t at = 0;
  for (std::size_t i = 0; at < samples.size(); ++i) {
    const std::size_t n = std::min(sizes[i % 4] * channels, samples.size() - at);
    acc.push(std::span(samples).subspan(at, n));
    at += n;
  }
  return std::move(acc).finish(points);
}

TEST(Peaks, ClippedRunsAndFloatOvers) {
  struct Case {
    const char* name;
    std::size_t channels;
    bool float_samples;
    std::vector<float> samples;
    std::uint64_t runs;
    std::uint64_t overs;
  };
  const Case cases[] = {
      {"three in a row count once", 1, false, {1, 1, 1, 1, 1, 0, 1, 1, 1}, 2, 0},
      {"single and paired full-scale samples count nothing", 1, false, {1, 0, -1, -1, 0, 1, 0.5f}, 0, 0},
      {"just below the clip level breaks a run", 1, false, {1, 1, 0.9998f, 1, 1}, 0, 0},
      {"negative full scale clips too", 1, false, {-1, -1, -0.99995f}, 1, 0},
      // Interleaved: the left channel runs to 4, the right alternates.
      {"each channel keeps its own run", 2, false, {1, 1, 1, 0, 1, 1, 1, 0}, 1, 0},
      {"float overs count every sample above full scale", 1, true, {1.2f, 1.2f, 1.2f, 1.0f, -1.1f, 0}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = run(c.channels, c.float_samples, c.samples).stats;
    EXPECT_EQ(st.clipped_runs, c.runs);
    EXPECT_EQ(st.float_overs, c.overs);
  }
  EXPECT_FLOAT_EQ(run(1, true, {1.2f, 0.5f}).stats.peak, 1.2f);
}

TEST(Peaks, StereoChannelsIdenticalOrOneSided) {
  std::vector<float> copy;
  std::vector<float> left_only;
  std::vector<float> differs;
  for (int i = 0; i < 1000; ++i) {
    const float s = 0.5f * std::sin(i * 0.1f);
    copy.insert(copy.end(), {s, s});
    left_only.insert(left_only.end(), {s, 0.0005f});
    differs.insert(differs.end(), {s, i == 999 ? s + 1e-6f : s});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t channels;
    std::vector<float> samples;
    bool identical;
    bool one_sided;
  };
  const Case cases[] = {
      {"bit-exact copy", 2, copy, true, false},
      {"one sample apart at the very end", 2, differs, false, false},
      {"identical digital silence is only silent", 2, std::vector<float>(200, 0.0f), false, false},
      {"no frames", 2, {}, false, false},
      {"left loud, right below -60 dBFS", 2, left_only, false, true},
      {"mono is never identical", 1, copy, false, false},
      // NaN in one channel and 0 in the other differ as stored, though both count as 0.
      {"NaN against zero", 2, {nan, 0.0f, 0.5f, 0.5f}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = run(c.channels, false, c.samples).stats;
    EXPECT_EQ(st.identical_channels, c.identical);
    EXPECT_EQ(st.one_sided, c.one_sided);
  }
}

TEST(Peaks, SilenceAtBothEndsAndDcOffset) {
  // 1 s of silence, 1 s at a steady 0.25 on the left (the right silent), 2 s of silence.
  const std::size_t rate = 48000;
  std::vector<float> s(4 * rate * 2, 0.0f);
  for (std::size_t f = rate; f < 2 * rate; ++f) s[2 * f] = 0.25f;
  const auto st = run(2, false, s, 48000).stats;
  EXPECT_EQ(st.frames_read, 4 * rate);
  EXPECT_EQ(st.lead_silence_frames, rate);
  EXPECT_EQ(st.trail_silence_frames, 2 * rate);
  EXPECT_FLOAT_EQ(st.dc_offset, 0.25f / 4);
  EXPECT_FLOAT_EQ(st.peak, 0.25f);
  // All channels pooled: half the samples of each loud bucket are zero.
  EXPECT_FLOAT_EQ(st.loudest_rms, 0.25f / std::sqrt(2.0f));
  EXPECT_TRUE(st.one_sided);

  // Nothing audible: both ends are the whole file.
  const auto quiet = run(1, false, std::vector<float>(1000, 0.0009f)).stats;
  EXPECT_EQ(quiet.lead_silence_frames, 1000u);
  EXPECT_EQ(quiet.trail_silence_frames, 1000u);
  EXPECT_TRUE(quiet.silent);
}

TEST(Peaks, NothingButNanOrNothingAtAll) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto st = run(1, true, {nan, inf, -inf, nan}).stats;
  EXPECT_TRUE(st.silent);
  EXPECT_EQ(st.peak, 0.0f);
  EXPECT_EQ(st.float_overs, 0u);
  EXPECT_FALSE(st.envelope);

  const auto none = PeakAccumulator(0, false).finish(0);
  EXPECT_TRUE(none.waveform.mins.empty());
  EXPECT_TRUE(none.stats.silent);
  EXPECT_EQ(none.stats.frames_read, 0u);
  model::AudioStats zero;
  zero.silent = true;
  EXPECT_EQ(none.stats, zero);
}

TEST(Peaks, ColumnsCoverWholeBucketsAndRoundToThreePlaces) {
  struct Case {
    std::size_t buckets;
    std::size_t points;
    std::size_t columns;
  };
  for (const Case c :
       {Case{1000, 800, 500}, Case{10, 800, 10}, Case{801, 800, 401}, Case{7, 0, 1}, Case{0, 800, 0}}) {
    SCOPED_TRACE(c.buckets);
    const std::vector<float> v(c.buckets, 0.0f);
    EXPECT_EQ(internal::columns(v, v, c.points).mins.size(), c.columns);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> mins = {-0.12345f, -0.5f, nan, -0.0004f, -0.2f};
  const std::vector<float> maxs = {0.0005f, 0.3f, nan, 0.1f, nan};
  const auto w = internal::columns(mins, maxs, 3);  // 2 buckets per column
  EXPECT_EQ(w.mins, (std::vector<float>{-0.5f, -0.0f, -0.2f}));
  EXPECT_EQ(w.maxs, (std::vector<float>{0.3f, 0.1f, 0.0f}));
  const auto single = internal::columns(std::vector<float>{-0.12345f}, std::vector<float>{0.0005f}, 1);
  EXPECT_EQ(single.mins, std::vector<float>{-0.123f});
  EXPECT_EQ(single.maxs, std::vector<float>{0.001f});

  // The accumulator's buckets: one per 256 frames, a last partial one, each its lowest and highest.
  std::vector<float> s(256 * 3 + 10, 0.0f);
  s[5] = -0.75f;
  s[300] = 0.5f;
  s[256 * 3 + 2] = 0.25f;
  const auto drawn = run(1, false, s, std::nullopt, 800).waveform;
  EXPECT_EQ(drawn.mins, (std::vector<float>{-0.75f, 0, 0, 0}));
  EXPECT_EQ(drawn.maxs, (std::vector<float>{0, 0.5f, 0, 0.25f}));
}

TEST(Peaks, EnvelopeOfAOneShot) {
  // Levels per bucket: quiet, a rise, the peak at bucket 4, then a decay of 6 dB per bucket.
  std::vector<float> levels = {0.001f, 0.01f, 0.1f, 0.5f, 1.0f};
  for (int i = 1; i <= 12; ++i) levels.push_back(std::pow(0.5f, static_cast<float>(i)));
  const auto e = internal::envelope(levels, 48000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attack_frames, 2u * 256);  // from bucket 2 (at least -30 dB)
  EXPECT_EQ(e->decay_frames, 4u * 256);   // 0.5^4 = 0.0625 is the first below -20 dB
  EXPECT_EQ(e->tail_frames, 7u * 256);    // 0.5^7 below -40 dB
  EXPECT_EQ(e->sustain_db, -60.0f);       // 150 ms after the peak is past the last level

  // Without the rate, no sustain.
  EXPECT_EQ(internal::envelope(levels, std::nullopt)->sustain_db, 0.0f);
  // Too quiet for an envelope.
  EXPECT_FALSE(internal::envelope(std::vector<float>{0.0009f, 0.0005f}, 48000));

  // A held note: never 20 dB down, so decay and tail reach the end; its sustain is measured
  // over 150 to 400 ms after the peak (buckets 28 to 74 at 48 kHz).
  std::vector<float> held(200, 0.5f);
  held[0] = 1.0f;
  const auto h = internal::envelope(held, 48000);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->attack_frames, 0u);
  EXPECT_EQ(h->decay_frames, 200u * 256);
  EXPECT_EQ(h->tail_frames, 200u * 256);
  EXPECT_NEAR(h->sustain_db, 20 * std::log10(0.5f), 1e-5);
}

TEST(Peaks, EnvelopeOfALongFileReadsOnlyTheStoredLevels) {
  // 5,000 buckets, loudest at bucket 4,090: past the 4,096 stored levels lies a second, louder
  // stretch that the envelope never sees, and its sustain window runs out of stored levels.
  const std::size_t frames = 5000 * 256;
  std::vector<float> s(frames, 0.01f);
  for (std::size_t f = 4090 * 256; f < 4091 * 256; ++f) s[f] = 0.5f;
  for (std::size_t f = 4500 * 256; f < 4600 * 256; ++f) s[f] = 0.9f;
  const auto st = run(1, false, s, 48000).stats;
  ASSERT_TRUE(st.envelope);
  EXPECT_EQ(st.envelope->decay_frames, 1u * 256);
  EXPECT_EQ(st.envelope->tail_frames, 6u * 256);  // to the end of the stored levels
  EXPECT_EQ(st.envelope->sustain_db, -60.0f);
  EXPECT_FLOAT_EQ(st.loudest_rms, 0.9f);  // the window watches the whole file
  EXPECT_FLOAT_EQ(st.peak, 0.9f);
}

}  // namespace
}  // namespace quor_core::peaks
