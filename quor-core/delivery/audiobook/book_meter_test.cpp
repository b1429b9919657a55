// The audiobook meter in 50 ms windows, the consistency finding and the nominal MP3 bit rate.
#include "quor-core/delivery/audiobook/book_meter.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quor_core::delivery::audiobook {
namespace {

// At 44100 Hz a 50 ms window is 2205 frames, so half a window is 1102.5 frames; the segment
// lengths below are picked around those two numbers.
constexpr std::uint32_t kRate = 44100;

// Appends `secs` of a 300 Hz tone at `db` dBFS RMS (or exact zeros when db is none).
void add(std::vector<float>& out, double secs, std::optional<double> db) {
  // Rounded to whole frames: 0.4 s gives 17640, exactly eight windows, so the next segment starts
  // on a window edge.
  const auto n = static_cast<std::size_t>(std::llround(secs * kRate));
  // A sine's RMS is its amplitude over √2, hence the factor: -20 dB is an RMS of 0.1 and an
  // amplitude of about 0.141.
  const double amp = db ? std::sqrt(2.0) * std::pow(10.0, *db / 20.0) : 0.0;
  // The phase restarts with each call. A window holds 15 whole cycles of 300 Hz, so every full
  // window of a segment has the same level.
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<float>(
        amp * std::sin(2 * 3.14159265358979323846 * 300 * static_cast<double>(i) / kRate)));
}

BookFacts measure(const std::vector<float>& samples, std::optional<double> pause = std::nullopt) {
  BookMeter meter(pause, 1, kRate);
  meter.push(samples);
  return std::move(meter).finish();
}

// Eight windows of zeros, then room tone, then speech. The floor is -65 and not the zeros, so
// exact silence is kept out of it, and the speech threshold sits 20 dB above.
TEST(BookMeter, HeadOfZerosThenRoomTone) {
  std::vector<float> s;
  add(s, 0.4, std::nullopt);
  add(s, 1.0, -65);
  add(s, 2.0, -20);
  auto f = measure(s);
  EXPECT_TRUE(f.head_digital);
  EXPECT_EQ(f.digital_silence_secs, 0.4);
  ASSERT_EQ(f.spans.size(), 1u);
  EXPECT_EQ(f.spans[0].worst, "0.4 s of exact zeros");
  EXPECT_NEAR(f.spans[0].end_secs, 0.4, 1e-9);
  // Times are only known to a window, so the tolerance is one window (0.05 s) and a little over.
  EXPECT_NEAR(*f.head_secs, 1.4, 0.051);
  EXPECT_EQ(f.noise_floor_db, -65.0);
  EXPECT_EQ(f.speech_threshold_db, -45.0);
  EXPECT_EQ(f.longest_pause_secs, 0.0);
  EXPECT_FALSE(f.longest_pause_at_secs);
}

TEST(BookMeter, ShortZerosAreNotDigitalSilence) {
  std::vector<float> s;
  add(s, 0.2, std::nullopt);
  add(s, 2.0, -20);
  auto f = measure(s);
  EXPECT_EQ(f.digital_silence_secs, 0.0);
  EXPECT_FALSE(f.head_digital);
  EXPECT_TRUE(f.spans.empty());
}

TEST(BookMeter, ThresholdFollowsTheNoiseFloor) {
  // Floor plus 20 dB holds only in the middle case: -80 would give -60 but stops at -50, and -50
  // would give -30 but stops at -35.
  const std::pair<double, double> cases[] = {{-80, -50}, {-60, -40}, {-50, -35}};
  for (auto [floor, threshold] : cases) {
    std::vector<float> s;
    add(s, 1.0, floor);
    add(s, 1.0, -20);
    EXPECT_EQ(measure(s).speech_threshold_db, threshold) << floor;
  }
}

TEST(BookMeter, AllZerosAndEmpty) {
  std::vector<float> s;
  add(s, 1.0, std::nullopt);
  auto f = measure(s);
  EXPECT_FALSE(f.noise_floor_db || f.rms_db || f.peak_db || f.head_secs || f.tail_secs);
  EXPECT_EQ(f.speech_threshold_db, -50.0);
  EXPECT_EQ(f.digital_silence_secs, 1.0);
  auto empty = measure({});
  EXPECT_EQ(empty.digital_silence_secs, 0.0);
  EXPECT_EQ(empty.speech_threshold_db, -50.0);
}

TEST(BookMeter, PausesLongerThanTheLimit) {
  // 2.0 s is at the limit and adds no span; one more window, 2.05 s, is over it and reads 2.1 s.
  for (auto [pause, spans] : {std::pair{2.0, 0u}, std::pair{2.05, 1u}}) {
    std::vector<float> s;
    add(s, 1.0, -20);
    add(s, pause, -70);
    add(s, 1.0, -20);
    auto f = measure(s, 2.0);
    EXPECT_EQ(f.spans.size(), spans) << pause;
    EXPECT_NEAR(*f.longest_pause_secs, pause, 0.051);
    if (spans == 1) {
      EXPECT_EQ(f.spans[0].worst, "2.1 s pause");
    }
  }
}

TEST(BookMeter, PartialLastWindowCountsFromHalf) {
  // Ten whole windows of zeros (0.5 s), then a tail under half a window (dropped) or at half.
  EXPECT_EQ(measure(std::vector<float>(22050 + 1000, 0.0f)).digital_silence_secs, 0.5);
  // 1103 frames is just over half of 2205, so an eleventh window counts: 0.55 s, reported as 0.6.
  EXPECT_EQ(measure(std::vector<float>(22050 + 1103, 0.0f)).digital_silence_secs, 0.6);
}

TEST(BookHelpers, ConsistencyAndBitRate) {
  std::vector<std::string> findings;
  consistency_finding(findings, "format", {{"WAV", "a"}, {"WAV", "b"}});
  EXPECT_TRUE(findings.empty());
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 1; i <= 38; ++i) items.emplace_back("44.1 kHz", fmt::format("ch{:02}.mp3", i));
  items.emplace_back("48 kHz", "ch07.mp3");
  items.emplace_back("48 kHz", "ch12.mp3");
  consistency_finding(findings, "sample rate", items);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], "sample rate: mostly 44.1 kHz, but 48 kHz in ch07.mp3, ch12.mp3");
  findings.clear();
  std::vector<std::pair<std::string, std::string>> even;
  for (int i = 0; i < 5; ++i) even.emplace_back("A", fmt::format("a{}", i));
  for (int i = 0; i < 5; ++i) even.emplace_back("B", fmt::format("b{}", i));
  consistency_finding(findings, "channels", even);
  // Five against five: the value later in text order is the common one, and only the first three
  // files of the other are listed.
  EXPECT_EQ(findings.at(0), "channels: mostly B, but A in a0, a1, a2");
  EXPECT_EQ(most_common_kbps({{128, 400}, {160, 400}}), 160u);
  EXPECT_EQ(most_common_kbps({{128, 401}, {160, 400}}), 128u);
  EXPECT_FALSE(most_common_kbps({}));
}

}  // namespace
}  // namespace quor_core::delivery::audiobook
