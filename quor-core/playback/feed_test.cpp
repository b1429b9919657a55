#include "quor-core/playback/feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::playback {
namespace {

namespace wf = wav_fixture;

// Pulls stereo frames until the feed stops playing or `limit` frames were taken; never waits on a
// clock, only yields while the feeder catches up.
std::vector<float> drain(Feed& feed, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  Tap tap = feed.tap();
  std::vector<float> heard;
  std::vector<float> out(512);
  while (heard.size() / 2 < limit) {
    const std::size_t want = std::min<std::size_t>(out.size(), (limit - (heard.size() / 2)) * 2);
    const std::size_t frames = tap.pull(out.data(), want);
    heard.insert(heard.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    if (frames == 0) {
      if (!feed.status().playing) break;
      std::this_thread::yield();
    }
  }
  return heard;
}

// A file of `frames` frames whose frame i holds, in channel c, (c + 1) / 10 (a ramp of channel
// levels makes the channel mapping visible).
std::filesystem::path levels_file(const temp_dir::TempDir& dir, std::uint16_t channels, std::uint32_t rate,
                                  std::size_t frames) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples[(i * channels) + c] = 0.1f * static_cast<float>(c + 1);
  const auto path = dir / ("levels" + std::to_string(channels) + ".wav");
  wf::write_wav(path, {.rate = rate, .channels = channels, .bits = 32}, samples);
  return path;
}

TEST(Feed, ChannelsBecomeStereo) {
  temp_dir::TempDir dir("feed");
  struct Case {
    std::uint16_t channels;
    float left;
    float right;
  };
  for (const Case c : {Case{1, 0.1f, 0.1f}, Case{2, 0.1f, 0.2f}, Case{6, 0.1f, 0.2f}}) {
    SCOPED_TRACE(c.channels);
    auto feed = Feed::start(levels_file(dir, c.channels, 8000, 3000), 8000, false, 0.0, 1.0f);
    ASSERT_TRUE(feed) << feed.error().display();
    const auto heard = drain(*feed);
    ASSERT_EQ(heard.size(), 6000u);
    EXPECT_FLOAT_EQ(heard[0], c.left);
    EXPECT_FLOAT_EQ(heard[1], c.right);
    EXPECT_FLOAT_EQ(heard[5998], c.left);
    EXPECT_FLOAT_EQ(heard[5999], c.right);
    const auto status = feed->status();
    EXPECT_FALSE(status.playing);
    EXPECT_FALSE(status.error);
    EXPECT_NEAR(status.position, 3000.0 / 8000.0, 1e-9);
  }
}

TEST(Feed, StartOffsetAndItsEdges) {
  temp_dir::TempDir dir("feed");
  const auto path = levels_file(dir, 2, 1000, 2000);  // 2 s
  struct Case {
    double start;
    std::size_t frames;
  };
  for (const Case c : {Case{-3.0, 2000}, Case{std::nan(""), 2000}, Case{0.5, 1500}, Case{2.0, 0},
                       Case{500.0, 0}, Case{std::numeric_limits<double>::infinity(), 0}}) {
    SCOPED_TRACE(c.start);
    auto feed = Feed::start(path, 1000, false, c.start, 1.0f);
    ASSERT_TRUE(feed);
    EXPECT_LE(feed->status().position, 2.0);  // even before the skip is done
    EXPECT_EQ(drain(*feed).size(), c.frames * 2);
    const auto status = feed->status();
    EXPECT_FALSE(status.playing);
    EXPECT_FALSE(status.error);               // past the end: silence and done, no error
    EXPECT_NEAR(status.position, 2.0, 1e-9);  // ended at the end, never past it
  }
}

TEST(Feed, AStartInACompressedFileGivesTheSamplesPlayedFromTheStart) {
  QUOR_NEED_TOOLS("flac");
  temp_dir::TempDir dir("feed");
  // 30 s of 8 kHz mono, every frame different from its neighbours, losslessly compressed.
  std::vector<float> samples(30 * 8000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(static_cast<int>(i % 20011) - 10005) / 16384.0f;
  wf::write_wav(dir / "ramp.wav", {.rate = 8000, .channels = 1, .bits = 16}, samples);
  const auto path = dir / "ramp.flac";
  ASSERT_TRUE(tools::run("flac", {"-s", "-f", (dir / "ramp.wav").native(), "-o", path.native()}).ok());
  auto from_start = Feed::start(path, 8000, false, 0.0, 1.0f);
  ASSERT_TRUE(from_start) << from_start.error().display();
  const auto whole = drain(*from_start);
  ASSERT_EQ(whole.size(), samples.size() * 2);
  for (const double start : {20.25, 29.0, 30.0, 500.0}) {
    SCOPED_TRACE(start);
    auto feed = Feed::start(path, 8000, false, start, 1.0f);
    ASSERT_TRUE(feed) << feed.error().display();
    const auto heard = drain(*feed);
    const auto from = std::min(static_cast<std::size_t>(start * 8000) * 2, whole.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), whole.begin() + static_cast<std::ptrdiff_t>(from),
                           whole.end()));
    EXPECT_FALSE(feed->status().error);
    EXPECT_NEAR(feed->status().position, 30.0, 1e-9);  // ended at the end, never past it
  }
}

// The bytes this process has read through the system so far; none where the system doesn't say.
std::optional<std::uint64_t> bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

TEST(Feed, AStartFarIntoALongFileReadsFromThere) {
  temp_dir::TempDir dir("feed");
  // Three hours of 8 kHz mono at 16 bits (173 MB), silent and left sparse, with two marked frames
  // where playback starts.
  constexpr std::uint64_t kFrames = 3ull * 3600 * 8000;
  constexpr std::uint64_t kStart = kFrames - (60 * 8000);
  const auto path = dir / "long.wav";
  wf::write_wav(path, {.rate = 8000, .channels = 1, .bits = 16}, {}, kFrames * 2);
  std::filesystem::resize_file(path, 44 + (kFrames * 2));
  {
    std::fstream marks(path, std::ios::in | std::ios::out | std::ios::binary);
    marks.seekp(static_cast<std::streamoff>(44 + (kStart * 2)));
    marks.write("\x00\x40\x00\xc0", 4);  // 0.5, then -0.5
  }
  const auto before = bytes_read_so_far();
  if (!before) GTEST_SKIP() << "the system doesn't count what a process reads";
  auto feed = Feed::start(path, 8000, false, static_cast<double>(kStart) / 8000.0, 1.0f);
  ASSERT_TRUE(feed) << feed.error().display();
  const auto heard = drain(*feed, 2);
  feed->stop();
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard, (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f}));  // the very frame asked for
  EXPECT_LT(*bytes_read_so_far() - *before, std::uint64_t{16} << 20)
      << "the hours before the start were read to be thrown away";
}

TEST(Feed, RepeatOfAFileWithoutFramesEnds) {
  temp_dir::TempDir dir("feed");
  const auto path = dir / "empty.wav";
  wf::write_wav(path, {.rate = 1000, .channels = 2, .bits = 16}, {});
  auto feed = Feed::start(path, 1000, true, 5.0, 1.0f);
  ASSERT_TRUE(feed) << feed.error().display();
  // The feeder ends by itself instead of opening the file again and again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (feed->status().playing && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const auto status = feed->status();
  EXPECT_FALSE(status.playing);
  EXPECT_FALSE(status.error);
  EXPECT_EQ(status.position, 0.0);
}

TEST(Feed, RepeatWrapsThePositionAtTheDuration) {
  temp_dir::TempDir dir("feed");
  const auto path = levels_file(dir, 1, 1000, 10'000);  // 10 s
  struct Case {
    double start;
    double position;  // after 8.5 s of output
  };
  // Started at 4 s: (8.5 + 4) mod 10. Started at or past the end, the first pass is skipped whole
  // and the sound comes from the file's start.
  for (const Case c : {Case{4.0, 2.5}, Case{10.0, 8.5}, Case{14.0, 8.5}, Case{1e9, 8.5}}) {
    SCOPED_TRACE(c.start);
    auto feed = Feed::start(path, 1000, true, c.start, 1.0f);
    ASSERT_TRUE(feed);
    const auto heard = drain(*feed, 8500);
    ASSERT_EQ(heard.size(), 17'000u);
    EXPECT_NEAR(heard.back(), 0.1f, 1e-6f);
    const auto status = feed->status();
    EXPECT_TRUE(status.playing);
    ASSERT_TRUE(status.duration);
    EXPECT_NEAR(*status.duration, 10.0, 1e-9);
    EXPECT_NEAR(status.position, c.position, 1e-9);
    feed->stop();
    EXPECT_FALSE(feed->status().playing);
  }
}

TEST(Feed, RepeatWrapsAtTheLengthActuallyRead) {
  QUOR_NEED_TOOLS("flac");
  temp_dir::TempDir dir("feed");
  // A FLAC file cut short: its header still promises 30 s, its audio ends near 15 s.
  const auto wav = dir / "full.wav";
  wf::write_wav(wav, {.rate = 8000, .channels = 1, .bits = 16}, wf::sine(8000, 1, 30.0, 441.0, 0.5));
  const auto full = dir / "full.flac";
  ASSERT_TRUE(tools::run("flac", {"-s", "-f", wav.native(), "-o", full.native()}).ok());
  const auto cut = dir / "cut.flac";
  std::filesystem::copy_file(full, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(full) / 2);

  auto once = Feed::start(cut, 8000, false, 0.0, 1.0f);
  ASSERT_TRUE(once) << once.error().display();
  ASSERT_TRUE(once->status().duration);
  EXPECT_NEAR(*once->status().duration, 30.0, 1e-9);
  const std::size_t lap = drain(*once).size() / 2;  // what one pass really plays
  ASSERT_GT(lap, 10u * 8000);
  ASSERT_LT(lap, 20u * 8000);

  for (const double start : {0.0, 1.0}) {
    SCOPED_TRACE(start);
    auto feed = Feed::start(cut, 8000, true, start, 1.0f);
    ASSERT_TRUE(feed);
    const auto from = static_cast<std::size_t>(start * 8000);
    (void)drain(*feed, (lap - from) + (lap / 2));  // the rest of the first pass, half the second
    EXPECT_NEAR(feed->status().position, static_cast<double>(lap / 2) / 8000.0, 1e-9);
    // The length shown is the one the laps wrap at.
    ASSERT_TRUE(feed->status().duration);
    EXPECT_NEAR(*feed->status().duration, static_cast<double>(lap) / 8000.0, 1e-9);
  }
}

TEST(Feed, ARepeatOfAFileReplacedAtAnotherRateKeepsItsPitch) {
  temp_dir::TempDir dir("feed");
  // 20 s at 1 kHz, longer than the buffer, so the first pass is still being read when the file
  // is replaced by 20 s at 500 Hz of another level whose last 0.2 s are louder still.
  const auto path = dir / "take.wav";
  wf::write_wav(path, {.rate = 1000, .channels = 1, .bits = 32}, std::vector<float>(20'000, 0.1f));
  auto feed = Feed::start(path, 1000, true, 0.0, 1.0f);
  ASSERT_TRUE(feed) << feed.error().display();
  std::vector<float> replaced(10'000, 0.3f);
  std::fill(replaced.end() - 100, replaced.end(), 0.6f);
  const auto next = dir / "next.wav";
  wf::write_wav(next, {.rate = 500, .channels = 1, .bits = 32}, replaced);
  std::filesystem::rename(next, path);

  const auto heard = drain(*feed, 45'000);
  const auto at = [&](float level) {
    const auto it = std::ranges::find_if(heard, [&](float v) { return v > level; });
    return static_cast<std::size_t>(it - heard.begin()) / 2;
  };
  // The replaced file lasts 20 s at the output's 1 kHz, not 10 s played at twice the speed.
  EXPECT_NEAR(static_cast<double>(at(0.45f) - at(0.2f)), 19'800.0, 50.0);
}

TEST(Feed, ResamplesToTheOutputRate) {
  temp_dir::TempDir dir("feed");
  const auto path = dir / "tone.wav";
  wf::write_wav(path, {.rate = 44100, .channels = 2, .bits = 32}, wf::sine(44100, 2, 1.0, 441.0, 0.5));
  auto feed = Feed::start(path, 48000, false, 0.0, 1.0f);
  ASSERT_TRUE(feed);
  const auto heard = drain(*feed);
  EXPECT_EQ(heard.size(), 96'000u);  // one second at 48 kHz
  float peak = 0;
  for (std::size_t i = 4800; i < 91'200; ++i) peak = std::max(peak, std::fabs(heard[i]));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(Feed, SamplesThatAreNotNumbersPlayAsSilence) {
  temp_dir::TempDir dir("feed");
  // A float file of 0.25 with NaN and infinite samples sprinkled over both channels.
  std::vector<float> samples(2000 * 2, 0.25f);
  for (std::size_t i = 0; i < samples.size(); i += 37) samples[i] = std::nanf("");
  for (std::size_t i = 5; i < samples.size(); i += 53) samples[i] = std::numeric_limits<float>::infinity();
  for (std::size_t i = 11; i < samples.size(); i += 71) samples[i] = -std::numeric_limits<float>::infinity();
  const auto damaged = static_cast<std::size_t>(
      std::count_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); }));
  const auto path = dir / "damaged.wav";
  wf::write_wav(path, {.rate = 1000, .channels = 2, .bits = 32}, samples);
  for (const std::uint32_t rate : {1000u, 1500u}) {  // as they are, and through the resampler
    SCOPED_TRACE(rate);
    auto feed = Feed::start(path, rate, false, 0.0, 1.0f);
    ASSERT_TRUE(feed);
    const auto heard = drain(*feed);
    ASSERT_EQ(heard.size(), 4u * rate);
    for (const float v : heard) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 0.5f);
    }
    if (rate == 1000) {  // only the damaged samples are lost
      EXPECT_EQ(static_cast<std::size_t>(std::count(heard.begin(), heard.end(), 0.25f)),
                heard.size() - damaged);
    }
  }
}

TEST(Feed, AFarLowerSourceRateIsHandedOnInSlices) {
  temp_dir::TempDir dir("feed");
  // 2,000 frames at 1 Hz are 96 million frames at 48 kHz: the first of them are heard long before
  // the whole block has been converted, and a stop ends the feeder between slices.
  const auto path = dir / "slow.wav";
  wf::write_wav(path, {.rate = 1, .channels = 2, .bits = 32}, std::vector<float>(4000, 0.25f));
  auto feed = Feed::start(path, 48000, false, 0.0, 1.0f);
  ASSERT_TRUE(feed) << feed.error().display();
  Tap tap = feed->tap();
  std::vector<float> out(512);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t heard = 0;
  while (heard == 0 && std::chrono::steady_clock::now() < deadline) {
    heard = tap.pull(out.data(), out.size());
    if (heard == 0) std::this_thread::yield();
  }
  EXPECT_GT(heard, 0u);
  feed->stop();
  EXPECT_FALSE(feed->status().playing);
}

TEST(Feed, GainIsHeldToZeroToFour) {
  struct Case {
    float gain;
    std::uint64_t millionths;
  };
  for (const Case c : {Case{0.0f, 0}, Case{-1.0f, 0}, Case{std::nanf(""), 0}, Case{0.5f, 500'000},
                       Case{4.0f, 4'000'000}, Case{9.0f, 4'000'000}}) {
    SCOPED_TRACE(c.gain);
    EXPECT_EQ(gain_millionths(c.gain), c.millionths);
  }
  temp_dir::TempDir dir("feed");
  const auto path = levels_file(dir, 2, 1000, 100);
  for (const float gain : {0.0f, 2.0f}) {
    auto feed = Feed::start(path, 1000, false, 0.0, gain);
    ASSERT_TRUE(feed);
    const auto heard = drain(*feed);
    ASSERT_EQ(heard.size(), 200u);
    EXPECT_FLOAT_EQ(heard[0], 0.1f * gain);
    EXPECT_FLOAT_EQ(heard[1], 0.2f * gain);
  }
}

TEST(Tap, FillsEveryDeviceLayout) {
  auto shared = std::make_shared<Shared>();
  shared->rate = 48000;
  Tap tap(shared);
  std::vector<float> scratch;
  struct Case {
    unsigned channels;
    std::vector<float> frame;  // what the first frame holds
  };
  for (const Case& c :
       {Case{1, {0.5f}}, Case{0, {0.5f}}, Case{2, {0.2f, 0.8f}}, Case{6, {0.2f, 0.8f, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.channels);
    shared->buffer = {0.2f, 0.8f};  // one frame; the second frame of the output stays silent
    const unsigned ch = std::max(c.channels, 1u);
    std::vector<float> out(2 * ch, 99.0f);
    EXPECT_EQ(tap.pull_into(out.data(), out.size(), c.channels, scratch), 1u);
    for (std::size_t i = 0; i < ch; ++i) EXPECT_FLOAT_EQ(out[i], c.frame[i]);
    for (std::size_t i = ch; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
  }
  EXPECT_EQ(shared->played.load(), 4u);
}

TEST(Tap, LockHeldElsewhereGivesSilenceAndTakesNothing) {
  auto shared = std::make_shared<Shared>();
  shared->buffer = {0.5f, 0.5f, 0.5f, 0.5f};
  Tap tap(shared);
  std::vector<float> out(4, 99.0f);
  {
    std::lock_guard held(shared->lock);
    std::thread([&] { EXPECT_EQ(tap.pull(out.data(), out.size()), 0u); }).join();
  }
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
  EXPECT_EQ(shared->buffer.size(), 4u);
  shared->broken = true;
  EXPECT_EQ(tap.pull(out.data(), out.size()), 0u);
}

TEST(Feed, RefusesWhatItCantOpenAndStopsOnce) {
  temp_dir::TempDir dir("feed");
  const auto text = dir.write("notes.wav", "these are words, not sound\n");
  auto refused = Feed::start(text, 48000, false, 0.0, 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().display().empty());
  EXPECT_FALSE(Feed::start(dir / "missing.wav", 48000, false, 0.0, 1.0f));

  auto feed = Feed::start(levels_file(dir, 2, 1000, 50'000), 1000, false, 0.0, 1.0f);
  ASSERT_TRUE(feed);
  feed->stop();
  feed->stop();
  EXPECT_FALSE(feed->status().playing);
  Feed moved = std::move(*feed);  // dropping both, the stopped one and its moved-from shell, is quiet
}

}  // namespace
}  // namespace quor_core::playback
