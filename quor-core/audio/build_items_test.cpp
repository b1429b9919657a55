/*
 * Runs write_item, verify, file_hash and clipped_warning on small audio files made in a fresh
 * temporary folder for each test. A write test makes its source with wav_fixture, describes it
 * through items_test_item, calls write_item and then looks at the result with the project's own
 * reader or with outside tools, which can notice a mistake that the project's writer and reader
 * share. The verify test skips write_item and checks finished files against plans that fit or miss
 * them.
 */
#include "quor-core/audio/build_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "quor-core/audio/pcm.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/read_back_audio.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// `frames` is the length verify holds the finished file against, so where verify follows it counts
// frames at the output rate: one second at 44100 Hz converted to 48000 Hz is planned as 48000.
PlanItem items_test_item(const fs::path& source, std::string file, bool copy, std::uint32_t rate,
                         std::uint64_t frames) {
  PlanItem item;
  // Read before `file` is moved from below; "Audio/01 Kick.wav" gives the name "01 Kick".
  item.name = fs::path(file).stem().string();
  item.source_rel = source.filename().string();
  item.file = std::move(file);
  item.source = source;
  item.container = model::Container::Wav;
  item.source_rate = rate;
  item.frames = frames;
  if (copy)
    item.action = PlanCopy{};
  else
    item.action = PlanConvert{"resampled"};
  return item;
}

TEST(ItemWriting, CopyIsByteForByteAndNeverOverwrites) {
  temp_dir::TempDir dir("items");
  const auto source = dir / "kick.wav";
  wav_fixture::write_wav(source, {.rate = 48000, .channels = 1, .bits = 24},
                         wav_fixture::sine(48000, 1, 0.1, 440, 0.5));
  fs::create_directories(dir / "out/Audio");
  std::atomic<bool> stop{false};
  auto item = items_test_item(source, "Audio/01 Kick.wav", true, 48000, 4800);
  auto written = write_item(item, dir / "out", 48000, PcmFormat::i24, stop);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(written->bytes, fs::file_size(source));
  EXPECT_EQ(read_back::text(dir / "out/Audio/01 Kick.wav"), read_back::text(source));
  if (tools::have("cmp")) {
    EXPECT_TRUE(tools::run("cmp", {source.native(), (dir / "out/Audio/01 Kick.wav").native()}).ok());
  }

  // A second copy onto the same place is refused and the file there stays as it is.
  std::ofstream(dir / "out/Audio/02 Snare.wav") << "someone else's";
  // The ofstream above is a temporary that closes at the end of its statement, so the foreign
  // bytes are on disk before this copy is tried.
  auto again = write_item(items_test_item(source, "Audio/02 Snare.wav", true, 48000, 4800), dir / "out",
                          48000, PcmFormat::i24, stop);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), (dir / "out/Audio/02 Snare.wav").string() + " already exists");
  EXPECT_EQ(read_back::text(dir / "out/Audio/02 Snare.wav"), "someone else's");
}

TEST(ItemWriting, ConversionMatchesOutsideReadersAndTheHashMatchesB3sum) {
  QUOR_NEED_TOOLS("soxi", "b3sum");
  temp_dir::TempDir dir("items");
  const auto source = dir / "pad.wav";
  wav_fixture::write_wav(source, {.rate = 44100, .channels = 2, .bits = 24},
                         wav_fixture::sine(44100, 2, 1.0, 220, 0.5));
  fs::create_directories(dir / "out/Audio");
  std::atomic<bool> stop{false};
  auto item = items_test_item(source, "Audio/Pad.wav", false, 44100, 48000);
  auto written = write_item(item, dir / "out", 48000, PcmFormat::i24, stop);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const auto out = dir / "out/Audio/Pad.wav";
  EXPECT_EQ(written->bytes, fs::file_size(out));
  EXPECT_EQ(written->clipped, 0u);
  EXPECT_EQ(tools::run("soxi", {"-r", out.native()}).out, "48000\n");
  EXPECT_EQ(tools::run("soxi", {"-b", out.native()}).out, "24\n");
  // soxi counts samples per channel, so a stereo second reads 48000 and not 96000.
  EXPECT_EQ(tools::run("soxi", {"-s", out.native()}).out, "48000\n");
  auto facts = verify(item, dir / "out", 48000, PcmFormat::i24);
  ASSERT_TRUE(facts.has_value()) << facts.error().display();
  EXPECT_EQ(facts->frames, 48000u);
  EXPECT_EQ(facts->channels, 2);
  auto hash = file_hash(out);
  ASSERT_TRUE(hash.has_value());
  // --no-names leaves just the digest and a line end, hence the newline added to the hash.
  EXPECT_EQ(tools::run("b3sum", {"--no-names", out.native()}).out, *hash + "\n");
}

TEST(ItemWriting, FloatPeaksAboveFullScaleAreCountedWhenClampedToIntegers) {
  temp_dir::TempDir dir("items");
  const auto source = dir / "hot.wav";
  std::vector<float> samples(1000, 0.5f);
  samples[10] = 1.5f;
  samples[20] = -2.0f;
  samples[30] = 1.0f;  // full scale itself is not a clip
  // 32 bits let the source keep 1.5 and -2.0 as they are; a 16- or 24-bit source would already
  // have lost them.
  wav_fixture::write_wav(source, {.rate = 48000, .channels = 1, .bits = 32}, samples);
  fs::create_directories(dir / "out");
  std::atomic<bool> stop{false};
  struct Case {
    PcmFormat format;
    std::uint64_t clipped;
  };
  for (const Case c : {Case{PcmFormat::i16, 2}, Case{PcmFormat::i24, 2}, Case{PcmFormat::f32, 0}}) {
    const std::string file = "hot" + std::to_string(static_cast<int>(c.format)) + ".wav";
    // Source and output share one rate, so samples pass through one to one and the count is exact;
    // resampling would spread each peak over its neighbours.
    auto written =
        write_item(items_test_item(source, file, false, 48000, 1000), dir / "out", 48000, c.format, stop);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(written->clipped, c.clipped) << file;
  }
  EXPECT_EQ(clipped_warning("Hot", 2, PcmFormat::i24), "Hot: 2 samples clipped when written as 24-bit");
}

// A loud burst at the very end of a resampled file: what the resampler gives only once the input
// has ended is written and counted like the rest.
TEST(ItemWriting, ClipsInTheResamplersLastStretchAreCounted) {
  temp_dir::TempDir dir("items");
  const auto source = dir / "end.wav";
  std::vector<float> samples(4410, 0.25f);
  // The last 16 samples run ++--++-- at 0.999, so no source sample is over full scale. The pattern
  // is a tone at a quarter of the rate caught beside its peaks; held long enough, the wave between
  // the samples reaches about 0.999 * 1.41, so resampling can bring out values above 1.0.
  for (std::size_t i = samples.size() - 16; i < samples.size(); ++i)
    samples[i] = (i / 2) % 2 ? 0.999f : -0.999f;
  wav_fixture::write_wav(source, {.rate = 44100, .channels = 1, .bits = 32}, samples);
  const auto overs = [](const std::vector<float>& v) {
    return static_cast<std::uint64_t>(std::ranges::count_if(v, [](float x) { return std::fabs(x) > 1.0f; }));
  };
  // A resampler run by hand gives the expected count. Its output is kept in two parts, what comes
  // while input is pushed and what comes only after the end is declared, so that clips in the
  // second part can be shown separately.
  resample::Resampler resampler(44100, 48000, 1);
  std::vector<float> pushed, tail;
  resampler.push(samples, pushed);
  resampler.produce(tail, true);
  // Without clips here the final comparison would also hold for a writer that forgot to count the
  // last stretch.
  ASSERT_GT(overs(tail), 0u) << "the burst must reach the last stretch";
  fs::create_directories(dir / "out");
  std::atomic<bool> stop{false};
  auto written = write_item(items_test_item(source, "end.wav", false, 44100, samples.size()), dir / "out",
                            48000, PcmFormat::i24, stop);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  // Equality needs write_item's samples to match one single push followed by the closing produce,
  // however it cuts the input into blocks.
  EXPECT_EQ(written->clipped, overs(pushed) + overs(tail));
}

TEST(ItemWriting, PairOfUnequalLengthsBecomesStereoWithTheShortSideSilentAtTheEnd) {
  temp_dir::TempDir dir("items");
  wav_fixture::write_wav(dir / "L.wav", {.rate = 48000, .channels = 1, .bits = 24},
                         std::vector<float>(10000, 0.25f));
  // The right file's own rate is not consulted.
  wav_fixture::write_wav(dir / "R.wav", {.rate = 44100, .channels = 1, .bits = 24},
                         std::vector<float>(12000, -0.25f));
  fs::create_directories(dir / "out");
  auto item = items_test_item(dir / "L.wav", "Pair.wav", false, 48000, 12000);
  item.pair_source = dir / "R.wav";
  item.pair_container = model::Container::Wav;
  item.joined = true;
  std::atomic<bool> stop{false};
  auto written = write_item(item, dir / "out", 48000, PcmFormat::f32, stop);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const auto samples = read_back::audio(dir / "out/Pair.wav").samples;
  // 12000 stereo frames are 24000 interleaved samples, left at even places and right at odd ones.
  // Had the right file been converted from 44100 Hz, it would have grown to about 13061 frames.
  ASSERT_EQ(samples.size(), 24000u);
  EXPECT_FLOAT_EQ(samples[2 * 9999], 0.25f);
  EXPECT_FLOAT_EQ(samples[2 * 10000], 0.0f);
  EXPECT_FLOAT_EQ(samples[2 * 11999 + 1], -0.25f);

  // Each channel on its own, as sox takes it apart: the left ends in 2,000 frames of silence.
  QUOR_NEED_TOOLS("sox");
  for (const auto& [channel, tail] : {std::pair{"1", 0.0f}, std::pair{"2", -0.25f}}) {
    // remix picks one channel and "10000s" starts at frame 10000, where the left file has ended,
    // which leaves 12000 - 10000 = 2000 floats of four bytes.
    const auto ran = tools::run("sox", {(dir / "out/Pair.wav").native(), "-t", "raw", "-e", "floating-point",
                                        "-b", "32", "-", "remix", channel, "trim", "10000s"});
    ASSERT_EQ(ran.out.size(), 2000u * 4) << channel;
    std::vector<float> got(2000);
    std::memcpy(got.data(), ran.out.data(), ran.out.size());
    EXPECT_EQ(std::ranges::count(got, tail), 2000) << channel;
  }
}

TEST(ItemWriting, PairThatFitsTheFormatIsJoinedSampleForSample) {
  temp_dir::TempDir dir("items");
  std::vector<float> left(20000);
  std::vector<float> right(20000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.6f * std::sin(0.013f * static_cast<float>(i));
    right[i] = 0.4f * std::cos(0.007f * static_cast<float>(i));
  }
  struct Case {
    std::uint16_t bits;
    PcmFormat format;
  };
  // In each case the output has at least as many bits as the source and the rates agree, so every
  // sample fits unchanged; a 16-bit value in 24 bits just gains eight zero bits at the bottom.
  for (const Case c : {Case{24, PcmFormat::i24}, Case{16, PcmFormat::i16}, Case{16, PcmFormat::i24}}) {
    const auto sub = fmt::format("{}-{}", c.bits, static_cast<int>(c.format));
    fs::create_directories(dir / sub / "out");
    wav_fixture::write_wav(dir / sub / "L.wav", {.rate = 48000, .channels = 1, .bits = c.bits}, left);
    wav_fixture::write_wav(dir / sub / "R.wav", {.rate = 48000, .channels = 1, .bits = c.bits}, right);
    auto item = items_test_item(dir / sub / "L.wav", "Pair.wav", false, 48000, left.size());
    item.pair_source = dir / sub / "R.wav";
    item.pair_container = model::Container::Wav;
    item.joined = true;
    std::atomic<bool> stop{false};
    auto written = write_item(item, dir / sub / "out", 48000, c.format, stop);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    // Compared with the sources as read back, not with the float vectors, because writing those as
    // 16 or 24 bits has already rounded them.
    const auto l = read_back::audio(dir / sub / "L.wav").samples;
    const auto r = read_back::audio(dir / sub / "R.wav").samples;
    const auto joined = read_back::audio(dir / sub / "out/Pair.wav").samples;
    ASSERT_EQ(joined.size(), 2 * l.size()) << sub;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < l.size(); ++i)
      moved += (joined[2 * i] != l[i] ? 1 : 0) + (joined[2 * i + 1] != r[i] ? 1 : 0);
    EXPECT_EQ(moved, 0u) << sub;
  }
}

TEST(ItemWriting, StopFlagEndsAConversionAsCancelled) {
  temp_dir::TempDir dir("items");
  wav_fixture::write_wav(dir / "a.wav", {.rate = 48000, .channels = 1, .bits = 24},
                         std::vector<float>(4800, 0.1f));
  // Set before the call, so the outcome doesn't depend on timing between threads.
  std::atomic<bool> stop{true};
  auto written = write_item(items_test_item(dir / "a.wav", "a out.wav", false, 48000, 4800), dir.path(),
                            48000, PcmFormat::i16, stop);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is_cancelled());
}

TEST(ItemVerify, PlannedLengthWithinOneFrameAndFormatChecks) {
  temp_dir::TempDir dir("items");
  wav_fixture::write_wav(dir / "w.wav", {.rate = 48000, .channels = 1, .bits = 24},
                         std::vector<float>(1000, 0.1f));
  wav_fixture::write_wav(dir / "empty.wav", {.rate = 48000, .channels = 1, .bits = 24}, {});
  struct Case {
    const char* file;
    // The container of the planned source, not of the file being checked, which stays a WAV
    // throughout.
    model::Container container;
    std::uint64_t planned;
    std::uint32_t rate;
    PcmFormat format;
    bool passes;
  };
  // w.wav holds 1000 frames, so plans of 999 to 1001 pass and 1002, two off, fails. An MP3 source
  // or a planned length of 0 turns the length check off, but not the demand for at least one
  // frame, which is why empty.wav fails on a plan of 0.
  const Case cases[] = {
      {"w.wav", model::Container::Wav, 1000, 48000, PcmFormat::i24, true},
      {"w.wav", model::Container::Wav, 999, 48000, PcmFormat::i24, true},
      {"w.wav", model::Container::Wav, 1001, 48000, PcmFormat::i24, true},
      {"w.wav", model::Container::Wav, 1002, 48000, PcmFormat::i24, false},
      {"w.wav", model::Container::Mp3, 5000, 48000, PcmFormat::i24, true},  // length not known exactly
      {"w.wav", model::Container::Wav, 0, 48000, PcmFormat::i24, true},
      {"w.wav", model::Container::Wav, 1000, 44100, PcmFormat::i24, false},
      {"w.wav", model::Container::Wav, 1000, 48000, PcmFormat::i16, false},
      {"empty.wav", model::Container::Wav, 0, 48000, PcmFormat::i24, false},
  };
  for (const auto& c : cases) {
    // src.wav is never written, so verify has to work from the plan and the finished file alone.
    auto item = items_test_item(dir / "src.wav", c.file, false, 48000, c.planned);
    item.container = c.container;
    auto facts = verify(item, dir.path(), c.rate, c.format);
    EXPECT_EQ(facts.has_value(), c.passes) << c.file << " planned " << c.planned;
  }
  auto item = items_test_item(dir / "src.wav", "empty.wav", false, 48000, 0);
  auto empty = verify(item, dir.path(), 48000, PcmFormat::i24);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "empty.wav didn't come out as expected (0 frames at 48000 Hz, 24-bit)");
}

}  // namespace
}  // namespace quor_core::build
