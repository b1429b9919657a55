// Null-test inputs: opening at a target rate, filling and adding with the channel layouts matched,
// and the lag search.
#include "quor-core/delivery/null_test/null_stream.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::nulltest {
namespace {

namespace fs = std::filesystem;

TEST(NullStream, RatesAndLayouts) {
  temp_dir::TempDir dir("null-stream");
  std::vector<float> stereo = {0.5f, -0.25f, 0.5f, -0.25f, 0.5f, -0.25f};
  wav_fixture::write_wav(dir.path() / "st.wav", {.rate = 44100, .channels = 2, .bits = 32}, stereo);
  wav_fixture::write_wav(dir.path() / "mono.wav", {.rate = 44100, .channels = 1, .bits = 32},
                         {0.5f, 0.5f, 0.5f});
  wav_fixture::write_wav(dir.path() / "hi.wav", {.rate = 48000, .channels = 1, .bits = 32},
                         std::vector<float>(48000, 0.1f));

  auto hi = Stream::open(dir.path() / "hi.wav", true, 44100);
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->rate(), 48000u);
  ASSERT_TRUE(hi->fill(1'000'000));
  EXPECT_TRUE(hi->ended());
  EXPECT_EQ(hi->waiting(), 44100u);  // resampled to the mix's rate
  auto same = Stream::open(dir.path() / "mono.wav", true, 44100);
  ASSERT_TRUE(same && same->fill(10));
  EXPECT_EQ(same->waiting(), 3u);

  // A mono stem into a stereo mix goes into both channels; a stereo stem into a mono mix adds its mean.
  std::vector<double> two(4, 0.0);
  EXPECT_EQ(same->add_into(two, 2, 2), 2u);
  EXPECT_EQ(two, (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
  auto st = Stream::open(dir.path() / "st.wav", false, 0);
  ASSERT_TRUE(st && st->fill(3));
  std::vector<double> one(3, 0.0);
  EXPECT_EQ(st->add_into(one, 1, 3), 3u);
  EXPECT_EQ(one, (std::vector<double>{0.125, 0.125, 0.125}));
  EXPECT_EQ(st->add_into(one, 1, 3), 0u);  // nothing waiting: nothing added
  EXPECT_EQ(st->taken(), 3u);

  // Asked for more than waits: what waits.
  auto many = Stream::open(dir.path() / "hi.wav", false, 0);
  ASSERT_TRUE(many && many->fill(1000));
  std::vector<double> sums(2205, 0.0);
  const auto waiting = many->waiting();
  EXPECT_EQ(many->add_into(sums, 1, 2205), std::min<std::size_t>(waiting, 2205));
}

TEST(NullStream, SixChannelsFoldIntoStereo) {
  temp_dir::TempDir dir("null-stream");
  wav_fixture::write_wav(dir.path() / "six.wav", {.rate = 48000, .channels = 6, .bits = 32},
                         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  auto six = Stream::open(dir.path() / "six.wav", false, 0);
  ASSERT_TRUE(six && six->fill(1));
  std::vector<double> lr(2, 0.0);
  EXPECT_EQ(six->add_into(lr, 2, 1), 1u);
  EXPECT_NEAR(lr[0], 0.1 + 0.3 + 0.5, 1e-6);
  EXPECT_NEAR(lr[1], 0.2 + 0.4 + 0.6, 1e-6);
}

TEST(NullStream, BestLag) {
  std::vector<float> reference(2000);
  for (std::size_t i = 0; i < reference.size(); ++i)
    reference[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) +
                                      std::sin(0.011 * static_cast<double>(i * i % 997)));
  std::vector<float> later(12, 0.0f);
  later.insert(later.end(), reference.begin(), reference.end());
  auto [lag, corr] = best_lag(-300, 300, reference, later);
  EXPECT_EQ(lag, 12);
  EXPECT_NEAR(corr, 1.0, 1e-9);
  EXPECT_EQ(best_lag(-300, 300, reference, reference).first, 0);
  const std::vector<float> flat(10, 1.0f);
  EXPECT_EQ(best_lag(-3, 3, flat, flat).first, -3);  // every lag correlates 1: the lowest wins
  auto empty = best_lag(1, 0, reference, reference);
  EXPECT_EQ(empty.first, 0);
  EXPECT_EQ(empty.second, std::numeric_limits<double>::lowest());
}

}  // namespace
}  // namespace quor_core::delivery::nulltest
