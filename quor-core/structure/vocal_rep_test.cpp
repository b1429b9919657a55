#include "quor-core/structure/vocal_rep.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

// Unit-length random vectors of 96 values, one per bar, with bars 24..27 copies of bars 8..11.
std::vector<std::vector<double>> vr_bars(std::size_t n, double common) {
  std::mt19937 gen(4242);
  std::normal_distribution<double> normal;
  std::vector<double> shared(96);
  for (double& v : shared) v = normal(gen);
  std::vector<std::vector<double>> out(n, std::vector<double>(96));
  for (auto& bar : out) {
    double length = 0;
    for (std::size_t i = 0; i < 96; ++i) {
      bar[i] = normal(gen) + common * shared[i];
      length += bar[i] * bar[i];
    }
    for (double& v : bar) v /= std::sqrt(length);
  }
  for (std::size_t k = 0; k < 4; ++k) out[24 + k] = out[8 + k];
  return out;
}

std::vector<std::uint32_t> vr_expected_pair() {
  std::vector<std::uint32_t> out(40, 0);
  for (std::size_t k = 0; k < 4; ++k) out[8 + k] = out[24 + k] = 1;
  return out;
}

TEST(VocalRepetition, PlacesCountPartnersThreeOrMoreBarsApart) {
  struct Case {
    std::vector<std::size_t> partners;
    std::uint32_t places;
  };
  for (const Case& c : {Case{{}, 0}, Case{{5}, 1}, Case{{20, 21, 40}, 2}, Case{{20, 22}, 1},
                        Case{{20, 23}, 2}, Case{{3, 10, 30, 33}, 4}}) {
    internal::VocalMatrix r(1, std::vector<std::uint8_t>(41, 0));
    for (std::size_t p : c.partners) r[0][p] = 1;
    EXPECT_EQ(internal::places(r), std::vector<std::uint32_t>{c.places}) << c.partners.size() << " partners";
  }
}

TEST(VocalRepetition, OneWindowMarksItsEightBars) {
  const auto unit = vr_bars(40, 0.0);
  const std::vector<bool> vocal(40, true);
  // Bars 8..11 recur at 24..27 (lag 16); a window that takes in a neighbour averages in a
  // stranger and stays under 0.9.
  EXPECT_EQ(internal::places(internal::repeat_matrix(unit, vocal, 0.9)), vr_expected_pair());

  // A non-vocal bar counts as 0 in every window: with bar 10 silent no window reaches 0.9.
  auto gap = vocal;
  gap[10] = false;
  EXPECT_EQ(internal::places(internal::repeat_matrix(unit, gap, 0.9)), std::vector<std::uint32_t>(40, 0));
}

TEST(VocalRepetition, ThresholdNeedsEnoughProducts) {
  const auto unit = vr_bars(40, 0.0);
  // Six vocal bars give three pairs at least four bars apart: nothing can repeat.
  std::vector<bool> few(40, false);
  for (std::size_t b = 0; b < 6; ++b) few[b] = true;
  EXPECT_EQ(internal::repetition_threshold(unit, few), 1.1);
  // Many pairs of strangers: the floor of 0.5 holds.
  EXPECT_EQ(internal::repetition_threshold(unit, std::vector<bool>(40, true)), 0.5);
  // Products of exactly 0 are left out of the count.
  std::vector<std::vector<double>> zero(40, std::vector<double>(96, 0.0));
  EXPECT_EQ(internal::repetition_threshold(zero, std::vector<bool>(40, true)), 1.1);
}

TEST(VocalRepetition, StandardisingRemovesWhatEveryBarShares) {
  // Every bar carries the same strong component; standardised over the vocal bars it goes, and
  // only the true repeat is left.
  const auto shared = vr_bars(40, 3.0);
  const auto got = internal::repetition_of(shared, std::vector<bool>(40, true));
  ASSERT_EQ(got.size(), 40U);
  for (std::size_t b : {0U, 1U, 2U, 3U, 17U, 18U, 35U, 36U, 37U, 38U, 39U}) EXPECT_EQ(got[b], 0U) << b;
  for (std::size_t b : {8U, 9U, 10U, 11U, 24U, 25U, 26U, 27U}) EXPECT_GE(got[b], 1U) << b;

  // Only four vocal bars: no standardising, too few products, nothing repeats.
  std::vector<bool> four(40, false);
  for (std::size_t b : {8U, 9U, 24U, 25U}) four[b] = true;
  EXPECT_EQ(internal::repetition_of(shared, four), std::vector<std::uint32_t>(40, 0));
}

TEST(VocalRepetition, NeedsAVocalStemAndTwelveBars) {
  std::vector<double> eleven;
  for (std::size_t i = 0; i <= 11; ++i) eleven.push_back(2.0 * static_cast<double>(i));
  StemAudio voice;
  voice.name = "Lead Vox";
  voice.group = "vocal";
  voice.mono.assign(24 * 22050, 0.1F);
  PartLevels parts;
  parts.groups = {"vocal"};
  parts.group_active = {std::vector<bool>(1201, true)};
  EXPECT_EQ(vocal_repetition(eleven, 1201, {voice}, parts), std::vector<std::uint32_t>(11, 0));

  std::vector<double> twenty = eleven;
  for (std::size_t i = 12; i <= 20; ++i) twenty.push_back(2.0 * static_cast<double>(i));
  StemAudio keys = voice;
  keys.name = "Keys";
  keys.group = "keys";
  parts.groups = {"keys"};
  EXPECT_EQ(vocal_repetition(twenty, 1201, {keys}, parts), std::vector<std::uint32_t>(20, 0));
}

}  // namespace
}  // namespace quor_core::arrange
