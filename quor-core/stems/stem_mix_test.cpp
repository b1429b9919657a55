/*
 * Checks the mixing of WAV files and the sentences that report it. The summing tests write small
 * fixtures into a temporary folder, run `sum` on them and compare its record, and often the
 * samples read back from the output, with values worked out by hand; one compares with sox
 * instead. `sum_sentence` and `clock_text` are also called directly, as they need no audio. A
 * failed `sum` holds no record, so each test asserts on the result before reading through it.
 */
#include "quor-core/stems/stem_mix.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/testing/read_back_audio.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::stem_mix {
namespace {

namespace fs = std::filesystem;
using build::PcmFormat;
using wav_fixture::WavFormat;

// Interleaved samples in which every frame is the same: 2 frames of {0.125, 0.5} give 0.125, 0.5,
// 0.125, 0.5. `per_channel` needs at least `channels` values, as the loop indexes it unchecked.
std::vector<float> sum_constant_frames(std::size_t frames, std::uint16_t channels,
                                       std::vector<float> per_channel) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = per_channel[c];
  return out;
}

TEST(StemSum, SilenceOfTheRequestedLengthWhenNothingIsAdded) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  // Zero frames is the edge case: the sum must still succeed and leave a WAV that can be read
  // back, with no samples in it.
  for (std::uint64_t frames : {0ull, 1000ull}) {
    const auto out = dir.path() / ("silent" + std::to_string(frames) + ".wav");
    auto check = sum({}, out, 2, frames, 48000, PcmFormat::i24, "Silent", stop);
    ASSERT_TRUE(check.has_value()) << check.error().display();
    // Silence has no finite level in decibels, so the record holds a floor of -240 instead of
    // minus infinity.
    EXPECT_EQ(check->peak_dbfs, -240.0);
    EXPECT_EQ(check->over_samples, 0u);
    EXPECT_TRUE(check->over_spans.empty());
    EXPECT_EQ(check->said, "Silent: nothing in these tracks.");
    EXPECT_EQ(check->file, out.filename().string());
    EXPECT_EQ(read_back::audio(out).samples.size(), frames * 2);
  }
}

// Channel mapping, padding of short inputs and over counting, each checked on the written file.
TEST(StemSum, ChannelsMapAndShortInputsLeaveSilence) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  const WavFormat f32_mono{48000, 1, 32};
  wav_fixture::write_wav(dir.path() / "mono.wav", f32_mono, sum_constant_frames(100, 1, {0.25f}));
  wav_fixture::write_wav(dir.path() / "stereo.wav", {48000, 2, 32},
                         sum_constant_frames(200, 2, {0.125f, 0.5f}));
  wav_fixture::write_wav(dir.path() / "six.wav", {48000, 6, 32},
                         sum_constant_frames(200, 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
  struct Case {
    std::vector<std::string> inputs;
    std::uint16_t channels;
    std::vector<float> first_frame;
    std::vector<float> last_frame;  // frame 150: the mono input has ended by then
  };
  // Where the mono and stereo inputs overlap, frame 0 is 0.25 + 0.125 = 0.375 and 0.25 + 0.5 =
  // 0.75; at frame 150 only the stereo values remain. Six channels into one average to 2.1 / 6 =
  // 0.35, while into two only the first two are kept. Mono fills both sides of a stereo output but
  // just the first channel of six.
  const std::vector<Case> cases = {
      {{"mono.wav"}, 2, {0.25f, 0.25f}, {0, 0}},
      {{"mono.wav", "stereo.wav"}, 2, {0.375f, 0.75f}, {0.125f, 0.5f}},
      // Into one channel, the average of both: nothing panned to one side is lost.
      {{"stereo.wav"}, 1, {0.3125f}, {0.3125f}},
      {{"six.wav"}, 1, {0.35f}, {0.35f}},
      {{"six.wav"}, 2, {0.1f, 0.2f}, {0.1f, 0.2f}},
      {{"mono.wav"}, 6, {0.25f, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<fs::path> inputs;
    for (const auto& i : c.inputs) inputs.push_back(dir.path() / i);
    const auto out = dir.path() / fmt::format("out{}.wav", n++);
    // 160 frames lie between the input lengths: the 100-frame mono file must be padded with
    // silence and the 200-frame files cut short.
    auto check = sum(inputs, out, c.channels, 160, 48000, PcmFormat::f32, "Mix", stop);
    ASSERT_TRUE(check.has_value()) << check.error().display();
    const auto audio = read_back::audio(out);
    ASSERT_EQ(audio.channels, c.channels);
    ASSERT_EQ(audio.samples.size(), 160u * c.channels) << "the output always has the requested length";
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      // `n` was already raised when the file was named, so a failure reported as 1 belongs to
      // out0.wav.
      EXPECT_FLOAT_EQ(audio.samples[ch], c.first_frame[ch]) << n << " channel " << ch;
      EXPECT_FLOAT_EQ(audio.samples[150 * c.channels + ch], c.last_frame[ch]) << n << " channel " << ch;
    }
    EXPECT_EQ(check->over_samples, 0u);
  }
}

// The same file is listed twice and must be added twice: 0.6 + 0.6 = 1.2, over full scale in 10
// frames of 2 channels, hence 20 overs. Count and peak must agree for both formats, which shows
// they are taken before the 24-bit file clamps.
TEST(StemSum, OversAreCountedPerChannelBeforeClamping) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  const auto a = dir.path() / "a.wav";
  wav_fixture::write_wav(a, {1000, 1, 32}, sum_constant_frames(10, 1, {0.6f}));
  for (PcmFormat format : {PcmFormat::i24, PcmFormat::f32}) {
    const auto out = dir.path() / "sum.wav";
    auto check = sum({a, a}, out, 2, 10, 1000, format, "Mix", stop);
    ASSERT_TRUE(check.has_value()) << check.error().display();
    EXPECT_EQ(check->over_samples, 20u) << "each over counts once per channel";
    EXPECT_NEAR(check->peak_dbfs, 20 * std::log10(1.2), 1e-5);
    ASSERT_EQ(check->over_spans.size(), 1u);
    EXPECT_DOUBLE_EQ(check->over_spans[0].first, 0.0);
    // A span ends at the time of its last over, not after it: frame 9 at 1000 Hz is 0.009 s.
    EXPECT_DOUBLE_EQ(check->over_spans[0].second, 0.009);
    const auto audio = read_back::audio(out);
    if (format == PcmFormat::f32) {
      EXPECT_NEAR(audio.samples[0], 1.2f, 1e-6) << "float keeps the over";
      // 20 * log10(1.2) is about 1.58, written as +1.6. The span is so short that a single time
      // stands for it.
      EXPECT_EQ(check->said,
                "Goes over full scale (+1.6 dBFS) at 0:00.0: kept in the 32-bit float file, but turn it down "
                "before using it.");
    } else {
      EXPECT_LE(audio.samples[0], 1.0f);
      EXPECT_EQ(check->said,
                "Goes over full scale (+1.6 dBFS) at 0:00.0: clipped in the file. Turn those tracks down a "
                "little, or choose 32-bit float, and send again.");
    }
  }
}

TEST(StemSum, FullScaleItselfIsNoOver) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  struct Case {
    float value;
    std::uint64_t overs;
  };
  // The limit is strict: exactly 1.0 passes, and the very next float above it already counts as an
  // over.
  for (const Case c : {Case{1.0f, 0}, Case{std::nextafter(1.0f, 2.0f), 1}}) {
    const auto in = dir.path() / "in.wav";
    wav_fixture::write_wav(in, {48000, 1, 32}, {c.value});
    auto check = sum({in}, dir.path() / "out.wav", 1, 1, 48000, PcmFormat::f32, "Mix", stop);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->over_samples, c.overs) << c.value;
  }
}

// Overs at given seconds, in a 10 Hz file so each sample is a tenth of a second.
TEST(StemSum, OversMergeIntoSpansHalfASecondApart) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  struct Case {
    std::vector<int> over_tenths;
    std::vector<std::pair<double, double>> spans;
  };
  // The gap is measured from the latest over, not from the start of the span, so 1.0, 1.4 and 1.8
  // chain into one span 0.8 s long. A gap of exactly 0.5 s still joins; 0.6 s starts a new span.
  const std::vector<Case> cases = {
      {{10, 14, 18}, {{1.0, 1.8}}},
      {{10, 16}, {{1.0, 1.0}, {1.6, 1.6}}},
      {{10, 15}, {{1.0, 1.5}}},
  };
  for (const auto& c : cases) {
    std::vector<float> samples(30, 0.1f);
    for (int t : c.over_tenths) samples[static_cast<std::size_t>(t)] = 1.5f;
    const auto in = dir.path() / "in.wav";
    wav_fixture::write_wav(in, {10, 1, 32}, samples);
    auto check = sum({in}, dir.path() / "out.wav", 1, 30, 10, PcmFormat::f32, "Mix", stop);
    ASSERT_TRUE(check.has_value());
    ASSERT_EQ(check->over_spans.size(), c.spans.size());
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_NEAR(check->over_spans[i].first, c.spans[i].first, 1e-9);
      EXPECT_NEAR(check->over_spans[i].second, c.spans[i].second, 1e-9);
    }
  }
}

TEST(StemSum, SentenceListsFourSpansAndCountsTheRest) {
  struct Case {
    std::vector<std::pair<double, double>> spans;
    std::string where;
  };
  // A span of a tenth of a second is given by its start alone, while one of 0.3 s is written as a
  // range. Past four spans the rest are only counted, so six give four times "and 2 more".
  const std::vector<Case> cases = {
      {{{3.2, 3.2}}, "0:03.2"},
      {{{3.2, 3.5}}, "0:03.2\u20130:03.5"},
      {{{75.0, 75.1}}, "1:15.0"},
      {{{59.96, 59.96}}, "1:00.0"},
      {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, "0:01.0, 0:02.0, 0:03.0, 0:04.0 and 2 more"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sum_sentence(1.1, 3, c.spans, PcmFormat::i16),
              "Goes over full scale (+0.8 dBFS) at " + c.where +
                  ": clipped in the file. Turn those tracks down a little, or choose 32-bit float, and send "
                  "again.");
  // With no overs the peak is reported instead: 20 * log10(0.5) is about -6.02, written as -6.0.
  EXPECT_EQ(sum_sentence(0.5, 0, {}, PcmFormat::i24), "Clean: peaks at -6.0 dBFS.");
}

// Times are rounded to the tenth, then split; a length typed far past any real picture is still
// written as minutes, never wrapped round.
TEST(StemSum, ClockTexts) {
  // Negative times and NaN read as zero. Minutes are never carried into hours, so a day is 1440
  // minutes. 1e30 s is far beyond a 64-bit integer, so its minutes can't pass through one.
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0:00.0"},          {-3.0, "0:00.0"},       {-0.0, "0:00.0"},
      {std::nan(""), "0:00.0"}, {7.5, "0:07.5"},        {59.96, "1:00.0"},
      {185.24, "3:05.2"},       {86400.0, "1440:00.0"}, {1e30, "16666666666666666704873979904:00.0"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(clock_text(secs), text) << secs;
}

TEST(StemSum, StopsWhenAsked) {
  temp_dir::TempDir dir("stem-sum");
  // The flag is set before the call, so the sum must notice it even with no inputs to read, and
  // leave nothing under the output's name.
  const std::atomic<bool> stop{true};
  auto check = sum({}, dir.path() / "out.wav", 2, 100, 48000, PcmFormat::i24, "Mix", stop);
  ASSERT_FALSE(check.has_value());
  EXPECT_TRUE(check.error().is_cancelled());
  EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
}

TEST(StemSum, MissingInputFailsBeforeAnythingIsMade) {
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  auto check =
      sum({dir.path() / "gone.wav"}, dir.path() / "out.wav", 2, 100, 48000, PcmFormat::i24, "Mix", stop);
  ASSERT_FALSE(check.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
}

// The same sum made by sox, sample for sample within one 24-bit step.
TEST(StemSum, MatchesSoxMixing) {
  if (!tools::have("sox")) GTEST_SKIP() << "sox is not installed";
  temp_dir::TempDir dir("stem-sum");
  const std::atomic<bool> stop{false};
  const auto a = dir.path() / "a.wav";
  const auto b = dir.path() / "b.wav";
  wav_fixture::write_wav(a, {48000, 2, 24}, wav_fixture::sine(48000, 2, 0.5, 220, 0.3));
  wav_fixture::write_wav(b, {48000, 2, 24}, wav_fixture::sine(48000, 2, 0.5, 330, 0.4));
  auto check = sum({a, b}, dir.path() / "ours.wav", 2, 24000, 48000, PcmFormat::i24, "Mix", stop);
  ASSERT_TRUE(check.has_value());
  const auto theirs = dir.path() / "sox.wav";
  // When mixing, sox by default scales each input down by the number of inputs; an explicit "-v 1"
  // on both keeps them at full level, as `sum` does.
  ASSERT_TRUE(
      tools::run("sox", {"-m", "-v", "1", a.string(), "-v", "1", b.string(), "-b", "24", theirs.string()})
          .ok());
  const auto x = read_back::audio(dir.path() / "ours.wav");
  const auto y = read_back::audio(theirs);
  ASSERT_EQ(x.samples.size(), y.samples.size());
  double worst = 0;
  for (std::size_t i = 0; i < x.samples.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(x.samples[i]) - y.samples[i]));
  // 8388608 is 2^23, the number of 24-bit steps up to full scale, so the difference is measured in
  // steps. The extra 1e-6 allows for floating-point rounding.
  EXPECT_LE(worst * 8388608.0, 1.0 + 1e-6);
}

}  // namespace
}  // namespace quor_core::stem_mix
