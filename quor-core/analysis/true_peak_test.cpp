#include "quor-core/analysis/true_peak.hpp"

#include <ebur128.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::true_peak {
namespace {

double db(double linear) { return 20.0 * std::log10(linear); }

// `frames` of `channels` interleaved samples, channel c holding `make(c, frame)`.
template <class F>
std::vector<float> signal(std::size_t channels, std::size_t frames, F make) {
  std::vector<float> out(channels * frames);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = static_cast<float>(make(c, f));
  return out;
}

double sine(double amplitude, double hz, double degrees, std::uint32_t rate, std::size_t frame) {
  return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate +
                              degrees * std::numbers::pi / 180);
}

// A tone faded in over its first 10 ms: a tone that starts at full level rings in any
// interpolator, and the ringing isn't the tone's peak.
double faded_sine(double amplitude, double hz, double degrees, std::uint32_t rate, std::size_t frame) {
  const double fade = std::min(1.0, static_cast<double>(frame) / (rate / 100.0));
  return fade * sine(amplitude, hz, degrees, rate, frame);
}

// Deterministic noise in -1..1, a different stream per seed.
struct Noise {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
  }
};

std::vector<double> ours(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate,
                         std::size_t block_frames = 4096) {
  Meter meter(channels, rate);
  for (std::size_t at = 0; at < samples.size(); at += block_frames * channels) {
    const std::size_t n = std::min(block_frames * channels, samples.size() - at);
    meter.add(std::span<const float>(samples.data() + at, n));
  }
  std::vector<double> out;
  for (std::size_t c = 0; c < channels; ++c) out.push_back(meter.peak(c));
  return out;
}

std::vector<double> reference(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_TRUE_PEAK);
  EXPECT_NE(st, nullptr);
  ebur128_add_frames_float(st, samples.data(), samples.size() / channels);
  std::vector<double> out;
  for (std::size_t c = 0; c < channels; ++c) {
    double p = 0;
    ebur128_true_peak(st, static_cast<unsigned>(c), &p);
    out.push_back(p);
  }
  ebur128_destroy(&st);
  return out;
}

TEST(TruePeakFilter, TheTapsAreTheInterpolatorTheyClaimToBe) {
  // Phase 3 mirrors phase 0 and phase 2 mirrors phase 1, so the whole 48-tap filter is symmetric
  // (linear phase); each phase passes a sine up to 20 kHz at 48 kHz within 0.25 dB, with the
  // delay its place between the samples gives it; the images above the input's Nyquist are cut.
  for (std::size_t m = 0; m < 12; ++m) {
    EXPECT_EQ(kPhases13[3][m], kPhases13[0][11 - m]);
    EXPECT_EQ(kPhases13[2][m], kPhases13[1][11 - m]);
  }
  auto response = [](std::size_t k, double cycles_per_sample) {
    std::complex<double> sum = 0;
    for (std::size_t m = 0; m < 12; ++m)
      sum += static_cast<double>(kPhases13[k][m]) / 8192.0 *
             std::polar(1.0, -2 * std::numbers::pi * cycles_per_sample * static_cast<double>(m));
    return sum;
  };
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const double delay = 6.0 - (static_cast<double>(k) + 0.5) / 4;
    for (double hz = 0; hz <= 20000; hz += 250) {
      const std::complex<double> h = response(k, hz / 48000);
      EXPECT_NEAR(db(std::abs(h)), 0.0, 0.25) << hz;
      if (hz > 0) {
        // The phase lag is the delay's, to within a tenth of a sample.
        const double lag = -std::arg(h * std::polar(1.0, 2 * std::numbers::pi * hz / 48000 * delay));
        EXPECT_NEAR(lag / (2 * std::numbers::pi * hz / 48000), 0.0, 0.1) << hz;
      }
    }
  }
  // The whole filter at the oversampled rate: the first image of a 1 kHz tone (at 47 kHz) is at
  // least 40 dB down.
  std::complex<double> whole = 0;
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t m = 0; m < 12; ++m)
      whole += static_cast<double>(kPhases13[k][m]) / 8192.0 *
               std::polar(1.0, -2 * std::numbers::pi * 47000.0 / 192000 * static_cast<double>(4 * m + k));
  EXPECT_LT(db(std::abs(whole) / 4), -40.0);
}

TEST(TruePeakFilter, FindsKnownPeaksBetweenTheSamples) {
  // Sines of amplitude 0.5 (true peak -6.02 dBTP) sampled off their crests, as the loudness
  // meters' conformance tones are; the meter may read 0.2 dB over or 0.4 dB under.
  struct Case {
    double hz;
    double degrees;
    double sample_peak_db;
  };
  const Case cases[] = {
      {12000, 45, -9.03},  // a quarter of the rate, every sample 3 dB below the crests
      {12000, 0, -6.02},   // the same, sampled on its crests: never below the sample peak
      {8000, 60, -7.27},  {6000, 67.5, -6.71}, {1000, 17, -6.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const auto x = signal(
        1, 48000, [&](std::size_t, std::size_t f) { return faded_sine(0.5, c.hz, c.degrees, 48000, f); });
    float sample_peak = 0;
    for (const float v : x) sample_peak = std::max(sample_peak, std::fabs(v));
    EXPECT_NEAR(db(sample_peak), c.sample_peak_db, 0.005);
    const double peak = db(ours(x, 1, 48000)[0]);
    EXPECT_LE(peak, -6.0206 + 0.2);
    EXPECT_GE(peak, -6.0206 - 0.4);
    EXPECT_GE(peak, db(sample_peak) - 1e-6);
  }
  // The tone the standard's filter reads best: the quarter-rate sine at 45 degrees within 0.05 dB.
  const auto quarter =
      signal(1, 48000, [](std::size_t, std::size_t f) { return faded_sine(0.5, 12000, 45, 48000, f); });
  EXPECT_NEAR(db(ours(quarter, 1, 48000)[0]), -6.02, 0.05);
}

// Recorded sound: most of its energy well below 10 kHz, within 0.05 dB of the reference meter.
// The two filters differ, and where they part is known: near the top of the band the standard's
// stays flat to 20 kHz where the reference meter's already rolls off, so white noise reads up to
// 0.3 dB higher here; and the standard's two middle phases pass low tones 0.2 dB down, so a
// lone crest of a few steady tones that falls between them reads up to 0.15 dB lower.
TEST(TruePeakFilter, AgreesWithTheReferenceMeterOnRecordedSound) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t channels;
    double (*make)(std::size_t channel, std::size_t frame, std::uint32_t rate);
    double within = 0.05;
  };
  static Noise noise{1};
  const Case cases[] = {
      {"rumble", 44100, 1,
       [](std::size_t, std::size_t, std::uint32_t) {
         static double y = 0;
         y = 0.97 * y + 0.03 * noise.next();
         return 4.0 * y;
       }},
      {"band-limited noise", 48000, 2,
       [](std::size_t c, std::size_t, std::uint32_t) {
         static double y[2][3] = {};
         double v = noise.next();
         for (double& stage : y[c]) v = stage = 0.55 * stage + 0.45 * v;
         return 2.2 * v;
       }},
      {"chord over noise", 48000, 6,
       [](std::size_t c, std::size_t f, std::uint32_t rate) {
         double v = 0.05 * noise.next();
         for (const double hz : {110.0, 277.0, 440.0, 1319.0, 2637.0})
           v += 0.15 * sine(1.0, hz * (1 + 0.01 * static_cast<double>(c)), hz, rate, f);
         return v;
       },
       0.15},
      {"clicks", 44100, 2,
       [](std::size_t c, std::size_t f, std::uint32_t) {
         return f % 1000 == 500 + c ? 0.9 : 0.02 * noise.next();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x =
        signal(c.channels, 3 * c.rate, [&](std::size_t ch, std::size_t f) { return c.make(ch, f, c.rate); });
    const auto got = ours(x, c.channels, c.rate);
    const auto want = reference(x, c.channels, c.rate);
    for (std::size_t ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(db(got[ch]), db(want[ch]), c.within) << ch;
  }
}

// Encoded music-like sound, decoded as the analysis decodes it, block by block, beside the
// reference meter and beside the true peak itself: the same samples oversampled 16 times by the
// sox tool's best resampler. The two meters' filters differ (the reference meter's passes low
// tones whole in every phase, the standard's two middle phases 0.2 dB down; the reference's rolls
// off where the standard's is still flat), so here they agree to 0.1 dB, and both lie within a
// tenth of a decibel of the true peak, neither the closer on the whole.
TEST(TruePeakFilter, AgreesWithTheReferenceMeterAndTheTruePeakOnEncodedFiles) {
  QUOR_NEED_TOOLS("sox", "lame", "ffmpeg", "oggenc", "flac");
  temp_dir::TempDir dir("true-peak");
  const std::string src = (dir / "src.wav").string();
  ASSERT_TRUE(tools::run("sox", {"-R",  "-n",        "-r",      "44100", "-c",    "2",    "-b",
                                 "24",  src,         "synth",   "6",     "pluck", "220",  "pluck",
                                 "330", "pinknoise", "tremolo", "5",     "50",    "gain", "-3"})
                  .ok());
  const std::vector<std::pair<std::string, std::vector<std::string>>> encodes = {
      {"lame", {"--quiet", "-V", "2", src, (dir / "a.mp3").string()}},
      {"ffmpeg", {"-v", "error", "-i", src, "-c:a", "aac", "-b:a", "192k", (dir / "a.m4a").string()}},
      {"oggenc", {"-Q", src, "-o", (dir / "a.ogg").string()}},
      {"flac", {"-s", src, "-o", (dir / "a.flac").string()}},
  };
  for (const auto& [tool, args] : encodes) ASSERT_TRUE(tools::run(tool, args).ok()) << tool;
  for (const char* name : {"src.wav", "a.mp3", "a.m4a", "a.ogg", "a.flac"}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    auto container = sniff::sniff_path(path);
    ASSERT_TRUE(container);
    auto opened = probe::open_source(path, *container);
    ASSERT_TRUE(opened) << opened.error().display();
    Meter meter(2, 44100);
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
    std::string raw;
    std::vector<float> block;
    while (true) {
      auto frames = opened->source->next_block(block);
      ASSERT_TRUE(frames);
      if (*frames == 0) break;
      meter.add(block);
      ebur128_add_frames_float(st, block.data(), *frames);
      raw.append(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(float));
    }
    const auto samples = dir.write("decoded.f32", raw);
    for (unsigned c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      double reference = 0;
      ebur128_true_peak(st, c, &reference);
      // sox prints its statistics on its error stream.
      const auto log = dir / "stats.txt";
      ASSERT_TRUE(tools::run_logged("sox",
                                    {"-t", "f32", "-r", "44100", "-c", "2", samples.string(), "-n", "remix",
                                     std::to_string(c + 1), "rate", "-v", "705600", "stats"},
                                    log));
      std::ifstream in(log);
      const std::string out{std::istreambuf_iterator<char>(in), {}};
      const auto at = out.find("Pk lev dB");
      ASSERT_NE(at, std::string::npos) << out;
      const double truth = std::stod(out.substr(at + 9));
      const double ours = db(meter.peak(c));
      EXPECT_NEAR(ours, db(reference), 0.1);
      EXPECT_NEAR(ours, truth, 0.12);
    }
    ebur128_destroy(&st);
  }
}

TEST(TruePeakFilter, BlockSizesDoNotChangeTheResult) {
  Noise n{7};
  const auto x = signal(3, 20000, [&](std::size_t c, std::size_t f) {
    return 0.3 * n.next() + sine(0.5, 9000 + 1000.0 * static_cast<double>(c), 30, 48000, f);
  });
  const auto whole = ours(x, 3, 48000, 20000);
  for (const std::size_t block : {1, 2, 5, 11, 12, 13, 4095}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(ours(x, 3, 48000, block), whole);
  }
}

// The filter written out plainly, in doubles: every phase of every frame, nothing passed over.
std::vector<double> plain(const std::vector<float>& x, std::size_t channels) {
  std::vector<double> out(channels, 0.0);
  const std::size_t frames = x.size() / channels;
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i) {
      out[c] = std::max(out[c], std::fabs(static_cast<double>(x[i * channels + c])));
      for (std::size_t k = 0; k < 4; ++k) {
        double y = 0;
        for (std::size_t m = 0; m < 12 && m <= i; ++m)
          y += kPhases13[k][m] / 8192.0 * x[(i - m) * channels + c];
        out[c] = std::max(out[c], std::fabs(y));
      }
    }
  return out;
}

TEST(TruePeakFilter, QuietStretchesPassedOverChangeNothing) {
  // Loud, then quiet enough to be passed over, then a lone inter-sample crest that only just
  // beats the loud start, in one channel of three; the other two stay quiet or loud throughout.
  Noise n{11};
  const auto x = signal(3, 30000, [&](std::size_t c, std::size_t f) {
    if (c == 1) return 0.9 * n.next();
    if (c == 2) return 0.01 * n.next();
    if (f < 2000) return 0.5 * n.next();
    if (f >= 20000 && f < 20002) return 0.6;  // two equal samples: the crest lies between them
    return 0.02 * n.next();
  });
  const auto got = ours(x, 3, 48000);
  const auto want = plain(x, 3);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-6 * want[c]) << c;
  EXPECT_GT(got[0], 0.6);
}

TEST(TruePeakFilter, EdgesOfTheStream) {
  // Nothing added, or only silence: 0.
  Meter empty(2, 48000);
  EXPECT_EQ(empty.peak(), 0.0);
  empty.add(std::vector<float>(2000, 0.0f));
  EXPECT_EQ(empty.peak(), 0.0);
  EXPECT_EQ(empty.peak(5), 0.0);

  // At 192 kHz and above the samples are the measure.
  const auto quarter =
      signal(2, 4000, [](std::size_t, std::size_t f) { return sine(0.5, 48000, 45, 192000, f); });
  EXPECT_FLOAT_EQ(ours(quarter, 2, 192000)[1], static_cast<float>(0.5 * std::sqrt(0.5)));

  // A partial trailing frame is ignored; the channels stay apart.
  Meter meter(2, 48000);
  meter.add(std::vector<float>{0.0f, 0.25f, 0.0f, 0.25f, 0.9f});
  EXPECT_EQ(meter.peak(0), 0.0);
  EXPECT_GE(meter.peak(1), 0.25);
  EXPECT_EQ(meter.peak(), meter.peak(1));
}

TEST(TruePeakMeter, ForgettingPeaksKeepsTheHistory) {
  // A block of one loud sample then a quiet block: the quiet block's peak still sees the filter
  // ringing from the sample before it, as a meter fed both blocks at once would.
  std::vector<float> loud(64, 0.0f), quiet(64, 0.0f);
  loud[63] = 1.0f;
  Meter whole(1, 48000), split(1, 48000);
  std::vector<float> both = loud;
  both.insert(both.end(), quiet.begin(), quiet.end());
  whole.add(both);
  split.add(loud);
  const double first = split.peak();
  split.forget_peaks();
  EXPECT_EQ(split.peak(), 0.0);
  split.add(quiet);
  EXPECT_GT(split.peak(), 0.0);
  EXPECT_EQ(std::max(first, split.peak()), whole.peak());
}

}  // namespace
}  // namespace quor_core::true_peak
