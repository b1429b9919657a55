// The quality meter: its per-sample measures and spans on signals built in memory, and its
// loudness, range, true peak, peaks and DC against ffmpeg's loudness meter and sox on files.
#include "quor-core/delivery/quality/quality_meter.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/reading.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Limits and formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::quality {
namespace {

namespace fs = std::filesystem;
using wav_fixture::sine;

// Runs a whole signal through one meter and returns its reading. The default limits are empty, so
// a test that passes none can get no true-peak, short-term or phase spans.
QualityReading measure(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate,
                       bool is_float, MeterLimits limits = {}) {
  QualityMeter meter(channels, rate, is_float, limits);
  // Blocks of an awkward size, so block and window edges fall inside pushes.
  const std::size_t step = 1237 * channels;
  // The step is a multiple of the channel count, so each push holds whole frames. Push ignores a
  // trailing partial frame, so a step that split frames would lose samples and shift the channels.
  // The last push is cut to what remains.
  for (std::size_t at = 0; at < samples.size(); at += step)
    meter.push(std::span<const float>(samples).subspan(at, std::min(step, samples.size() - at)));
  // finish can be called only on an rvalue, hence the move; the meter is spent afterwards.
  return std::move(meter).finish();
}

// Keeps the reading's order, which is by start time, so tests can index the result as first,
// second and last.
std::vector<Span> of_kind(const QualityReading& r, SpanKind kind) {
  std::vector<Span> out;
  for (const auto& s : r.spans)
    if (s.kind == kind) out.push_back(s);
  return out;
}

// A run needs three full-scale samples in a row, at either polarity. Runs are counted before spans
// are merged, so this signal gives two runs but a single span.
TEST(QualityMeter, ClippedRunsCountOncePerRunAndMerge) {
  const std::uint32_t rate = 48000;
  std::vector<float> mono(rate * 2, 0.1f);
  for (int i = 100; i < 103; ++i) mono[i] = 1.0f;                      // one run of 3
  for (int i = 24100; i < 25100; ++i) mono[i] = -1.0f;                 // a run of 1,000, 0.5 s later
  for (int i = 48000 + 24100; i < 48000 + 24102; ++i) mono[i] = 1.0f;  // 2 samples: no run
  auto r = measure(mono, 1, rate, false);
  EXPECT_EQ(r.quality.clipped_runs, 2u);
  auto spans = of_kind(r, SpanKind::Clipping);
  ASSERT_EQ(spans.size(), 1u);  // 0.4883 s apart after the first ends: merged
  // The span starts at the sample that completes the run, not at its first: the run covers samples
  // 100 to 102, so the start is 102 / 48000.
  EXPECT_DOUBLE_EQ(spans[0].start_secs, 102.0 / rate);
  // The second run likewise counts from its third sample, 24102, and adds a fixed 10 ms. Its
  // remaining 997 samples don't lengthen the span.
  EXPECT_DOUBLE_EQ(spans[0].end_secs, 24102.0 / rate + 0.01);
  EXPECT_EQ(spans[0].worst, "full scale");

  std::vector<float> one(rate, 0.1f);
  for (int i = 10; i < 13; ++i) one[i] = 1.0f;
  auto single = of_kind(measure(one, 1, rate, false), SpanKind::Clipping);
  ASSERT_EQ(single.size(), 1u);
  // A lone run gets the same 10 ms length, so a span is never empty: here it goes from 12 / 48000
  // to 12 / 48000 + 0.01.
  EXPECT_DOUBLE_EQ(single[0].end_secs - single[0].start_secs, 0.01);
}

// With is_float set, samples beyond full scale are overs rather than clipping. They are counted
// per sample, so one stretch of ten gives 10, where a clipped stretch would give one run.
TEST(QualityMeter, FloatOversAreNotClipping) {
  std::vector<float> mono(48000, 0.5f);
  for (int i = 0; i < 10; ++i) mono[i] = 1.5f;
  auto r = measure(mono, 1, 48000, true);
  EXPECT_EQ(r.quality.float_overs, 10u);
  EXPECT_EQ(r.quality.clipped_runs, 0u);
  EXPECT_TRUE(of_kind(r, SpanKind::Clipping).empty());
}

// Digital silence has no level in decibels, so the level and loudness values must be absent rather
// than very low numbers. The DC offset is still a plain 0, and dual mono is false although both
// channels are identical.
TEST(QualityMeter, AllZerosHasNoLevels) {
  auto r = measure(std::vector<float>(2 * 48000 * 5, 0.0f), 2, 48000, false);
  const auto& q = r.quality;
  EXPECT_TRUE(q.blank);
  EXPECT_TRUE(q.silent);
  EXPECT_EQ(q.dc_offset_pct, 0);
  EXPECT_EQ(q.dual_mono, false);
  EXPECT_FALSE(q.sample_peak_dbfs || q.first_sound_secs || r.lufs || r.true_peak_dbtp ||
               q.short_term_max_lufs || q.momentary_max_lufs || q.loudness_range_lu || q.plr_db ||
               q.looks_limited);
}

TEST(QualityMeter, StereoLikenessAndPhase) {
  auto same = measure(sine(48000, 2, 3, 440, 0.5), 2, 48000, false);
  EXPECT_EQ(same.quality.dual_mono, true);
  EXPECT_EQ(same.quality.correlation, 1.0);

  auto inverted = sine(48000, 2, 5, 440, 0.5);
  // Odd indexes are the right channel of the interleaved pair, so this flips its polarity and
  // leaves the left alone.
  for (std::size_t i = 1; i < inverted.size(); i += 2) inverted[i] = -inverted[i];
  auto r = measure(inverted, 2, 48000, false, MeterLimits{.min_correlation = 0.0});
  EXPECT_EQ(r.quality.correlation, -1.0);
  EXPECT_EQ(r.quality.min_window_correlation, -1.0);
  EXPECT_EQ(r.quality.dual_mono, false);
  auto phase = of_kind(r, SpanKind::OutOfPhase);
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_DOUBLE_EQ(phase[0].start_secs, 0.0);
  // Five one-second windows fall below the limit one after another and must come out as one span
  // from 0 to 5 s.
  EXPECT_DOUBLE_EQ(phase[0].end_secs, 5.0);
  EXPECT_EQ(phase[0].worst, "correlation -1.00");

  // Likeness and correlation compare exactly two channels, so for mono and six channels they must
  // be absent, not false or zero.
  for (std::size_t channels : {1u, 6u}) {
    auto m = measure(sine(48000, static_cast<std::uint16_t>(channels), 1, 440, 0.5), channels, 48000, false);
    EXPECT_FALSE(m.quality.dual_mono || m.quality.correlation || m.quality.min_window_correlation);
  }
}

TEST(QualityMeter, TruePeakAndShortTermSpans) {
  // 1 kHz at 0.35 dBTP in 100 ms bursts: 0.6 s apart they stay apart, 0.5 s apart they merge.
  const std::uint32_t rate = 48000;
  // 10^(0.35/20) is about 1.041, just above full scale, which is why the signal is measured as
  // float.
  const double amp = std::pow(10.0, 0.35 / 20.0);
  std::vector<float> mono(rate * 4, 0.0f);
  auto burst = [&](double at) {
    const auto start = static_cast<std::size_t>(at * rate);
    // 4,800 samples hold exactly 100 cycles of 1 kHz, so a burst starts and ends near zero and
    // adds no jump that could raise the true peak.
    for (std::size_t i = 0; i < rate / 10; ++i)
      mono[start + i] = static_cast<float>(amp * std::sin(2 * 3.14159265358979323846 * 1000 * i / rate));
  };
  burst(0.0);
  burst(0.7);  // 0.6 s after the first block ends
  burst(1.2);  // 0.5 s after the second
  auto r = measure(mono, 1, rate, true, MeterLimits{.true_peak_dbtp = 0.0});
  auto overs = of_kind(r, SpanKind::TruePeakOver);
  ASSERT_EQ(overs.size(), 2u);
  EXPECT_NEAR(overs[0].start_secs, 0.0, 1e-9);
  EXPECT_NEAR(overs[1].start_secs, 0.7, 1e-9);
  // The third burst ends at 1.3 s, so this end shows it was joined to the span that began at 0.7
  // s.
  EXPECT_NEAR(overs[1].end_secs, 1.3, 1e-9);
  // The level of 0.35 lies on a rounding edge, so a tiny filter difference may print it as 0.3 or
  // 0.4.
  EXPECT_TRUE(std::regex_match(overs[0].worst, std::regex(R"(0\.[34] dBTP)"))) << overs[0].worst;

  // Loud for 2.5 s: over the short-term ceiling, but the 3 s window is never full.
  auto loud = measure(sine(rate, 2, 2.5, 1000, 0.9), 2, rate, false, MeterLimits{.short_term_lufs = -20.0});
  EXPECT_TRUE(of_kind(loud, SpanKind::ShortTermOver).empty());
  // The maximum is still reported for a file shorter than the window; what a part-filled window
  // can't do is flag a span.
  ASSERT_TRUE(loud.quality.short_term_max_lufs);
  auto longer = measure(sine(rate, 2, 5, 1000, 0.9), 2, rate, false, MeterLimits{.short_term_lufs = -20.0});
  auto st = of_kind(longer, SpanKind::ShortTermOver);
  ASSERT_EQ(st.size(), 1u);
  // The window is first full at 3.0 s, and the span starts with the 100 ms step that fills it, at
  // 2.9 s.
  EXPECT_NEAR(st[0].start_secs, 2.9, 1e-9);
  EXPECT_TRUE(st[0].worst.ends_with(" LUFS"));
}

TEST(QualityMeter, SpansAreCappedAtTwoHundredPerKind) {
  const std::uint32_t rate = 48000;
  std::vector<float> mono(static_cast<std::size_t>(rate) * 165, 0.0f);
  auto burst = [&](double at) {
    const auto start = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < rate / 10; ++i)
      mono[start + i] = static_cast<float>(1.2 * std::sin(2 * 3.14159265358979323846 * 1000 * i / rate));
  };
  // The last burst starts at 201 * 0.8 = 160.8 s, which fits within the 165 s buffer.
  for (int k = 0; k < 202; ++k) burst(0.8 * k);  // far enough apart never to merge
  burst(199 * 0.8 + 0.5);                        // close behind the 200th: extends it
  auto r = measure(mono, 1, rate, true, MeterLimits{.true_peak_dbtp = 0.0});
  auto overs = of_kind(r, SpanKind::TruePeakOver);
  ASSERT_EQ(overs.size(), 200u);
  // The 200th burst alone would end near 159.3 s. An end past 159.75 s proves that a full list
  // still lets its last span grow.
  EXPECT_GT(overs.back().end_secs, 199 * 0.8 + 0.55);
  // The start must stay at the 200th burst, near 159.2 s: later overs may extend that span but not
  // replace it.
  EXPECT_LT(overs.back().start_secs, 199 * 0.8 + 0.01);
}

TEST(QualityMeter, NoRateMeansNoLoudness) {
  // The sine peaks near -6 dBFS, well above the -20 dBTP ceiling, so the empty span list comes
  // from the missing rate and not from a quiet signal.
  auto r = measure(sine(48000, 2, 2, 440, 0.5), 2, 0, false, MeterLimits{.true_peak_dbtp = -20.0});
  EXPECT_FALSE(r.lufs || r.true_peak_dbtp || r.quality.short_term_max_lufs || r.quality.loudness_range_lu ||
               r.quality.looks_limited);
  EXPECT_TRUE(r.spans.empty());
  ASSERT_TRUE(r.quality.first_sound_secs);
  // A sine's first sample is zero, so sound begins at frame 1, and 1 / 1 gives 1.0 s.
  EXPECT_EQ(*r.quality.first_sound_secs, 1.0);  // frame 1 with R taken as 1
}

TEST(QualityMeter, LimitingGuess) {
  // Square-ish blocks pinned at one peak, loud: limited; the same shape 4 s long: too short to say.
  const std::uint32_t rate = 48000;
  auto pinned = sine(rate, 2, 10, 997, 0.89);
  // Four times the gain, clamped at 0.89, holds the wave flat for about 84% of each cycle.
  // Loudness comes close to the peak, while samples stay below full scale and don't count as
  // clipping.
  for (auto& x : pinned) x = std::clamp(x * 4.0f, -0.89f, 0.89f);
  auto r = measure(pinned, 2, rate, false);
  ASSERT_TRUE(r.quality.plr_db);
  EXPECT_LT(*r.quality.plr_db, 9.0);
  EXPECT_EQ(r.quality.looks_limited, true);
  auto short_file =
      measure(std::vector<float>(pinned.begin(), pinned.begin() + 2 * rate * 4), 2, rate, false);
  EXPECT_EQ(short_file.quality.looks_limited, false);
  // A sine with quiet stretches between loud ones has its peaks far above its loudness.
  auto sparse = sine(rate, 2, 10, 1000, 0.9);
  // 9,600 interleaved values are 100 ms of stereo. One such block in ten stays loud and the other
  // nine drop by 40 dB, so the peak stays while the loudness falls.
  for (std::size_t i = 0; i < sparse.size(); ++i)
    if ((i / (2 * rate / 10)) % 10 != 0) sparse[i] *= 0.01f;
  EXPECT_EQ(measure(sparse, 2, rate, false).quality.looks_limited, false);
}

// --- Against the reference tools ----------------------------------------------------------------

struct Reference {
  // The maxima start far below any real level, so the first finite frame replaces them. If no
  // frame matched, the comparison with the meter would fail clearly.
  double integrated = 0, lra = 0, true_peak = 0, max_m = -1e9, max_s = -1e9;
};

// Runs ffmpeg's ebur128 filter on the file and parses its text output. Returns nothing if the run
// fails or a summary value isn't found.
std::optional<Reference> ffmpeg_reference(const fs::path& file) {
  // The meter's frame log and summary go to the standard error.
  const fs::path log = file.string() + ".log";
  if (!tools::run_logged("ffmpeg",
                         {"-nostats", "-hide_banner", "-v", "verbose", "-i", file.string(), "-af",
                          "ebur128=peak=true:framelog=verbose", "-f", "null", "-"},
                         log))
    return std::nullopt;
  std::ifstream in(log);
  // Kept as a named string because the regex iterators and matches below point into it.
  const auto out =
      std::make_optional<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Reference ref;
  const std::regex frame(R"(M:\s*(-?[0-9.]+|-inf)\s+S:\s*(-?[0-9.]+|-inf))");
  for (auto it = std::sregex_iterator(out->begin(), out->end(), frame); it != std::sregex_iterator(); ++it) {
    if ((*it)[1] != "-inf") ref.max_m = std::max(ref.max_m, std::stod((*it)[1]));
    if ((*it)[2] != "-inf") ref.max_s = std::max(ref.max_s, std::stod((*it)[2]));
  }
  std::smatch m;
  // The frame lines carry I: and LRA: fields too, so the final values are searched for only from
  // the last summary heading on.
  const std::string summary = out->substr(out->rfind("Summary:"));
  if (!std::regex_search(summary, m, std::regex(R"(I:\s*(-?[0-9.]+) LUFS)"))) return std::nullopt;
  ref.integrated = std::stod(m[1]);
  if (!std::regex_search(summary, m, std::regex(R"(LRA:\s*(-?[0-9.]+) LU)"))) return std::nullopt;
  ref.lra = std::stod(m[1]);
  // The \s* also crosses the line break between the heading and its Peak line.
  if (!std::regex_search(summary, m, std::regex(R"(True peak:\s*Peak:\s*(-?[0-9.]+) dBFS)")))
    return std::nullopt;
  ref.true_peak = std::stod(m[1]);
  return ref;
}

// Goes through read_file with measuring on, so the reference tests cover sniffing and decoding as
// well as the meter. A failed read and a file that isn't audio both become an empty optional here.
FileFacts read_measured(const fs::path& file) {
  auto facts = read_file(file.filename().string(), file, true, {}, std::nullopt).value_or(std::nullopt);
  EXPECT_TRUE(facts);
  EXPECT_FALSE(facts->error) << *facts->error;
  return *facts;
}

TEST(QualityMeterReference, EbuTestSignalsAndFfmpeg) {
  QUOR_NEED_TOOLS("ffmpeg");
  temp_dir::TempDir dir("meter");
  const std::uint32_t rate = 48000;
  // EBU 3341 cases 1 and 2: stereo 1 kHz at -23 and -33 dBFS reads -23 and -33 LUFS; EBU 3342
  // case 1: 20 s at -20 then 20 s at -30 LUFS has a range of 10 LU.
  struct Signal {
    const char* name;
    std::vector<float> samples;
    double lufs, lra_or_nan;
  };
  auto at_dbfs = [&](double secs, double dbfs) {
    return sine(rate, 2, secs, 1000, std::pow(10.0, dbfs / 20.0));
  };
  auto joined = at_dbfs(20, -20);
  auto quiet = at_dbfs(20, -30);
  joined.insert(joined.end(), quiet.begin(), quiet.end());
  // A programme-like signal: noise with a moving level and a phasey right channel.
  std::vector<float> music(rate * 2 * 30);
  // A fixed seed and unsigned arithmetic that wraps give the same noise on every run.
  std::uint32_t seed = 12345;
  double noise = 0;
  for (std::size_t i = 0; i < music.size() / 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Noise through a gentle low-pass, so its peaks between samples don't hang on the filters.
    noise += 0.2 * ((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 4.0 - noise);
    // The level swings between 0.05 and 0.55 every 7 s, which gives the loudness range something
    // to measure.
    const double env =
        0.3 + 0.25 * std::sin(2 * 3.14159265358979323846 * static_cast<double>(i) / (rate * 7.0));
    music[2 * i] = static_cast<float>(noise * env);
    music[2 * i + 1] = static_cast<float>(0.7 * noise * env + 0.2 * std::sin(static_cast<double>(i) * 0.05));
  }
  // NaN marks a value with no known answer; those signals are checked against ffmpeg alone for it.
  const Signal signals[] = {{"3341-1.wav", at_dbfs(20, -23), -23.0, std::nan("")},
                            {"3341-2.wav", at_dbfs(20, -33), -33.0, std::nan("")},
                            {"3342-1.wav", joined, std::nan(""), 10.0},
                            {"music.wav", music, std::nan(""), std::nan("")}};
  for (const auto& s : signals) {
    const auto path = dir.path() / s.name;
    wav_fixture::write_wav(path, {.rate = rate, .channels = 2, .bits = 24}, s.samples);
    auto facts = read_measured(path);
    auto ref = ffmpeg_reference(path);
    ASSERT_TRUE(ref) << s.name;
    ASSERT_TRUE(facts.lufs && facts.true_peak_dbtp && facts.quality) << s.name;
    const auto& q = *facts.quality;
    if (!std::isnan(s.lufs)) {
      EXPECT_NEAR(*facts.lufs, s.lufs, 0.1) << s.name;
    }
    if (!std::isnan(s.lra_or_nan)) {
      EXPECT_NEAR(*q.loudness_range_lu, s.lra_or_nan, 1.0) << s.name;
    }
    // Both sides are rounded to 0.1, so 0.11 allows one rounding step plus floating-point error.
    EXPECT_NEAR(*facts.lufs, ref->integrated, 0.11) << s.name;
    EXPECT_NEAR(*q.loudness_range_lu, ref->lra, 0.2) << s.name;
    EXPECT_NEAR(*facts.true_peak_dbtp, ref->true_peak, 0.3) << s.name;
    EXPECT_NEAR(*q.momentary_max_lufs, ref->max_m, 0.11) << s.name;
    EXPECT_NEAR(*q.short_term_max_lufs, ref->max_s, 0.11) << s.name;
  }
}

TEST(QualityMeterReference, PeakAndDcAgainstSox) {
  QUOR_NEED_TOOLS("sox");
  temp_dir::TempDir dir("meter");
  auto samples = sine(44100, 1, 3, 220, 0.5);
  // Three seconds of 220 Hz are 660 whole cycles, which average to zero, so the added 0.02 is the
  // entire DC offset.
  for (auto& x : samples) x += 0.02f;  // a DC offset of 2%
  const auto path = dir.path() / "dc.wav";
  wav_fixture::write_wav(path, {.rate = 44100, .channels = 1, .bits = 16}, samples);
  auto facts = read_measured(path);
  const fs::path log = dir.path() / "stats.log";
  ASSERT_TRUE(tools::run_logged("sox", {path.string(), "-n", "stats"}, log));
  std::ifstream in(log);
  const auto stats =
      std::make_optional<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*stats, m, std::regex(R"(DC offset\s+(-?[0-9.]+))")));
  // sox gives the offset as a fraction of full scale, so 0.02 is multiplied by 100 to compare with
  // the meter's percentage.
  EXPECT_NEAR(facts.quality->dc_offset_pct, std::stod(m[1]) * 100.0, 0.01);
  ASSERT_TRUE(std::regex_search(*stats, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))")));
  EXPECT_NEAR(*facts.quality->sample_peak_dbfs, std::stod(m[1]), 0.06);
}

}  // namespace
}  // namespace quor_core::delivery::quality
