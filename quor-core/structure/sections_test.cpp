#include "quor-core/structure/sections.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

constexpr double kSecNaN = std::numeric_limits<double>::quiet_NaN();

// Bars whose chroma is a single pitch class per kind of part: bars of the same kind are alike,
// bars of different kinds share nothing. No timbre, no groups.
struct SecBars {
  std::vector<std::vector<double>> chroma;
  std::vector<std::vector<double>> timbre;
  std::vector<std::vector<std::uint8_t>> active;
  std::vector<double> db;
};

SecBars sec_song(const std::vector<std::pair<std::size_t, std::size_t>>& parts_of_kind, double db = -12.0) {
  SecBars out;
  for (auto [kind, bars] : parts_of_kind) {
    for (std::size_t i = 0; i < bars; ++i) {
      std::vector<double> c(12, 0.0);
      c[kind % 12] = 1.0;
      out.chroma.push_back(c);
      out.timbre.emplace_back(13, 0.0);
      out.active.emplace_back();
      out.db.push_back(db);
    }
  }
  return out;
}

Similarity sec_zero(std::size_t n) { return Similarity(n, std::vector<double>(n, 0.0)); }

TEST(Sections, ChangesOfPartBecomeSectionsOnThePhraseGrid) {
  const auto song = sec_song({{0, 8}, {1, 8}, {0, 8}, {1, 8}});
  const auto cut = find_sections(song.chroma, song.timbre, song.active, song.db);
  EXPECT_EQ(cut.ranges, (std::vector<BarRange>{{0, 8}, {8, 16}, {16, 24}, {24, 32}}));
  EXPECT_EQ(cut.first, 0U);
  ASSERT_EQ(cut.similarity.size(), 32U);
  EXPECT_NEAR(cut.similarity[0][16], 1.0, 1e-6);
  EXPECT_NEAR(cut.similarity[0][8], 0.0, 1e-9);
  EXPECT_EQ(cut.similarity[3][20], cut.similarity[20][3]);
  // The same part comes back every 16 bars.
  EXPECT_EQ(cut.phrase, 16U);
  EXPECT_TRUE(std::isnan(lag_similarity(cut.similarity, 32, 32)));
  EXPECT_NEAR(lag_similarity(cut.similarity, 32, 16), 1.0, 1e-6);
}

TEST(Sections, QuietOpeningBarsMakeAnIntroAndMoveTheGrid) {
  auto song = sec_song({{0, 3}, {0, 16}});
  for (std::size_t b = 0; b < 3; ++b) song.db[b] = -50.0;
  const auto cut = find_sections(song.chroma, song.timbre, song.active, song.db);
  EXPECT_EQ(cut.first, 3U);
  ASSERT_FALSE(cut.ranges.empty());
  EXPECT_EQ(cut.ranges.front(), (BarRange{0, 3}));
  EXPECT_EQ(cut.ranges.back().second, 19U);

  // The grid bonuses are counted from the first sounding bar, backwards too: with bar 5 first,
  // bar line 1 lies four bars before it.
  const std::vector<double> flat(16, -12.0);
  const auto scores = internal::boundary_scores(sec_zero(16), {}, 0, flat, 5);
  std::vector<double> expected(17, 0.0);
  expected[1] = 0.25;
  expected[5] = 0.4;
  expected[9] = 0.25;
  expected[13] = 0.4;
  EXPECT_EQ(scores, expected);
}

TEST(Sections, FirstSoundingBarAndPhraseEdges) {
  // All levels NaN: nothing is louder than minus infinity, so the song sounds from bar 0.
  const std::vector<double> nan_db(6, kSecNaN);
  auto song = sec_song({{0, 6}});
  const auto cut = find_sections(song.chroma, song.timbre, song.active, nan_db);
  EXPECT_EQ(cut.first, 0U);
  EXPECT_EQ(cut.loudest, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(internal::first_sounding({}, -std::numeric_limits<double>::infinity()), 0U);

  struct Case {
    std::size_t bars;
    std::size_t phrase;
  };
  // Too few bars to measure: eight; a real four-bar score beats the default eight-bar one.
  for (const Case& c : {Case{1, 8}, Case{5, 8}, Case{6, 4}, Case{9, 4}}) {
    const auto s = sec_song({{0, c.bars}});
    const auto got = find_sections(s.chroma, s.timbre, s.active, s.db);
    EXPECT_EQ(got.phrase, c.phrase) << c.bars << " bars";
  }
  // A NaN four-bar score loses to the eight-bar one; a NaN eight-bar score loses to four.
  Similarity same(20, std::vector<double>(20, 1.0));
  same[0][4] = kSecNaN;
  EXPECT_EQ(internal::phrase_length(same, 10), 8U);
  Similarity no_eight(20, std::vector<double>(20, 1.0));
  no_eight[0][8] = kSecNaN;
  EXPECT_EQ(internal::phrase_length(no_eight, 10), 4U);
}

TEST(Sections, FiveBarsMakeOneSection) {
  const auto song = sec_song({{0, 2}, {1, 3}});
  const auto cut = find_sections(song.chroma, song.timbre, song.active, song.db);
  EXPECT_EQ(cut.ranges, (std::vector<BarRange>{{0, 5}}));
  // With the first sounding bar 3 of 5 no peak can pass, however high.
  const std::vector<double> high = {0, 0, 0, 0, 50, 0};
  EXPECT_EQ(internal::cut_at_peaks(high, 5, 3), (std::vector<BarRange>{{0, 3}, {3, 5}}));
}

TEST(Sections, PeaksAndCuts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, double>> spikes;
    std::size_t first;
    std::vector<BarRange> ranges;
  };
  const std::vector<Case> cases = {
      {"three bars apart: the higher only", {{8, 5.0}, {11, 4.0}}, 0, {{0, 8}, {8, 20}}},
      {"three bars apart, the later higher", {{8, 4.0}, {11, 5.0}}, 0, {{0, 11}, {11, 20}}},
      {"four bars apart: both", {{8, 5.0}, {12, 4.0}}, 0, {{0, 8}, {8, 12}, {12, 20}}},
      // Bar line 10 equals bar line 8 two lines away and is still a peak; 8 sits too near the
      // first sounding bar.
      {"equal neighbour two lines away", {{8, 5.0}, {10, 5.0}}, 5, {{0, 5}, {5, 10}, {10, 20}}},
      {"no cut on the last bar lines", {{19, 9.0}}, 0, {{0, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> scores(21, 0.0);
    for (auto [at, v] : c.spikes) scores[at] = v;
    EXPECT_EQ(internal::cut_at_peaks(scores, 20, c.first), c.ranges);
  }
}

TEST(Sections, GroupsWeighInWhenPresentAndVanishWithout) {
  const std::vector<std::vector<double>> chroma(4, std::vector<double>(12, 0.0));
  const std::vector<std::vector<double>> timbre(4, std::vector<double>(13, 0.0));
  const auto none = internal::bar_vectors(chroma, timbre, {}, 0);
  ASSERT_EQ(none.size(), 4U);
  EXPECT_EQ(none[0].size(), 25U);

  // A bar without timbre (no frames) still compares by its chroma: its vector stays a unit vector.
  std::vector<std::vector<double>> gap_chroma(2, std::vector<double>(12, 0.0));
  gap_chroma[0][0] = gap_chroma[1][0] = 1.0;
  std::vector<std::vector<double>> gap_timbre(2, std::vector<double>(13, 0.0));
  gap_timbre[1].assign(13, kSecNaN);
  const auto gap = internal::bar_vectors(gap_chroma, gap_timbre, {}, 0);
  for (const auto& v : gap) {
    for (double x : v) EXPECT_FALSE(std::isnan(x));
  }
  EXPECT_NEAR(gap[1][0], 1.0, 1e-6);

  // Drums drop out from bar line 4: a change of one of two groups.
  std::vector<std::vector<std::uint8_t>> active(8, {1, 1});
  for (std::size_t b = 4; b < 8; ++b) active[b][0] = 0;
  const std::vector<double> flat(8, -10.0);
  const auto with = internal::boundary_scores(sec_zero(8), active, 2, flat, 1);
  EXPECT_DOUBLE_EQ(with[4], 3.0 * 0.5 * 1.0 / 2.0);
  EXPECT_DOUBLE_EQ(with[3], 3.0 * 0.5 * 0.5 / 2.0);
  const auto without = internal::boundary_scores(sec_zero(8), {}, 0, flat, 1);
  EXPECT_DOUBLE_EQ(without[4], 0.0);

  // A 12 dB jump in level adds at most 0.75; a NaN level adds nothing.
  std::vector<double> jump(8, -20.0);
  for (std::size_t b = 4; b < 8; ++b) jump[b] = 0.0;
  EXPECT_DOUBLE_EQ(internal::boundary_scores(sec_zero(8), {}, 0, jump, 1)[4], 0.75);
  jump[3] = kSecNaN;
  EXPECT_DOUBLE_EQ(internal::boundary_scores(sec_zero(8), {}, 0, jump, 1)[4], 0.0);
}

}  // namespace
}  // namespace quor_core::arrange
