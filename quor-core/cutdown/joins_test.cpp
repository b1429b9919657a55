/*
 * Checks how a join between two bar lines is judged and what is recorded with it. The join tests
 * start from a steady 16-bar song with 2 s bars, change a few fields of its map, build a `Joins`
 * from it and a similarity table, and call `check` before they read back shifts and carries for
 * the same pair of bar lines. A join from 4 to 8 plays bar 3 and then bar 8. The last tests cover
 * the map's validation, the similarity rows and two small statistics.
 */
#include "quor-core/cutdown/joins.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/song_fixture.hpp"

namespace quor_core::cutdown {
namespace {

// Fills the whole square, diagonal included, with one value. The tests pass 0.95 or 0.5, one on
// each side of the 0.9 under which the phrase and part rules apply.
BarMatrix joins_alike(std::size_t bars, double value) {
  return BarMatrix(bars, std::vector<double>(bars, value));
}

TEST(Joins, EdgesAreRefusedAndRecordNothing) {
  const auto song = song_fixture::steady(16);
  Joins joins(song, joins_alike(16, 0.95));
  // In turn: landing where it leaves, leaving at the first bar line, landing at the last one,
  // leaving there and landing beyond it, and landing at the first bar line.
  for (auto [a, b] : {std::pair<std::size_t, std::size_t>{4, 4}, {0, 8}, {4, 16}, {16, 20}, {4, 0}}) {
    SCOPED_TRACE(testing::Message() << a << "->" << b);
    EXPECT_EQ(joins.check(a, b, false), (JoinCheck{false, 0.0, "edge"}));
    EXPECT_EQ(joins.carry(a, b), Carry{});
    EXPECT_EQ(joins.drum_shift(a, b), 0.0);
  }
  // An ordinary join still passes on the same object after all the refusals.
  EXPECT_TRUE(joins.check(4, 8, false).ok);
}

// The join is 4 to 8 in each case, so a change to bars 8 to 15 reaches the landing side and leaves
// bar 3, the last bar played before the cut, as it was. The exact reason text is pinned as well as
// the verdict.
TEST(Joins, RulesInOrder) {
  struct Case {
    const char* name;
    void (*change)(arrange::StructureMap&);
    bool last;
    bool ok;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"steady song", [](arrange::StructureMap&) {}, false, true, ""},
      {"energy drops by exactly 4 dB",
       [](arrange::StructureMap& m) {
         // The limit itself passes: against steady bars at -10 dB, -14 is 4 dB down and allowed,
         // while -15 in the next case is refused.
         for (std::size_t i = 8; i < 16; ++i) m.bar_db[i] = -14.0;
       },
       false, true, ""},
      {"energy drops by 5 dB",
       [](arrange::StructureMap& m) {
         for (std::size_t i = 8; i < 16; ++i) m.bar_db[i] = -15.0;
       },
       false, false, "energy drops"},
      {"5 dB into the ending",
       [](arrange::StructureMap& m) {
         // The same 5 dB drop as above; only `last` differs, and it lifts the energy rule.
         for (std::size_t i = 8; i < 16; ++i) m.bar_db[i] = -15.0;
       },
       true, true, ""},
      {"a level jump neither bar line makes",
       [](arrange::StructureMap& m) {
         for (std::size_t i = 8; i < 16; ++i) m.bar_db[i] = -7.0;
         m.bar_db[7] = -7.0;
       },
       false, false, "level jump the music never makes"},
      {"tempo changes",
       [](arrange::StructureMap& m) {
         for (std::size_t i = 9; i < m.bars.size(); ++i)
           m.bars[i] = m.bars[8] + 2.5 * static_cast<double>(i - 8);
       },
       false, false, "tempo changes"},
      {"key and chord differ",
       [](arrange::StructureMap& m) {
         for (std::size_t i = 8; i < 16; ++i) {
           // Key and chroma move together, with all the chroma on pitch class 6, so neither the
           // key nor the chord can still match.
           m.bar_key[i] = {6, "major"};
           m.chroma[i].assign(12, 0.0);
           m.chroma[i][6] = 1.0;
         }
       },
       false, false, "key doesn't match"},
      {"a sung line across the bar lines with no gap",
       [](arrange::StructureMap& m) {
         // All three span lists need the unbroken line. If the in and out spans had a gap at the
         // bar lines, the join would pass, as the held line in PickupAndLeadMoves does.
         m.lead_spans = {{0.5, 31.5}};
         m.lead_spans_in = m.lead_spans_out = m.lead_spans;
       },
       false, false, "cuts a lead/vocal phrase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = song_fixture::steady(16);
    c.change(song);
    // Similarity under 0.9 so the phrase and part rules apply.
    Joins joins(song, joins_alike(16, 0.5));
    const auto verdict = joins.check(4, 8, c.last);
    EXPECT_EQ(verdict.ok, c.ok);
    EXPECT_EQ(verdict.why, c.why);
    if (!c.ok) {
      EXPECT_EQ(verdict.score, 0.0);
    }
  }
}

TEST(Joins, ScoreIsLoweredForARelatedKeyOnly) {
  auto same = song_fixture::steady(16);
  auto fifth = song_fixture::steady(16);
  // Only the key changes and the chroma stays, so the ratio of the two scores shows the key's
  // factor alone: a score of 1.0 would become 0.85.
  for (std::size_t i = 8; i < 16; ++i) fifth.bar_key[i] = {7, "major"};
  Joins a(same, joins_alike(16, 0.95));
  Joins b(fifth, joins_alike(16, 0.95));
  const auto full = a.check(4, 8, false);
  const auto lowered = b.check(4, 8, false);
  ASSERT_TRUE(full.ok);
  ASSERT_TRUE(lowered.ok);
  EXPECT_DOUBLE_EQ(lowered.score, full.score * 0.85);
}

TEST(Joins, PartsDroppingOutFailOnlyWhenBarsDiffer) {
  auto song = song_fixture::steady(16);
  song.groups = {"drums", "bass"};
  song.active.assign(16, {1, 1});
  // Both parts play in bars 0 to 7 and rest from bar 8, so landing on bar 8 loses drums and bass.
  for (std::size_t i = 8; i < 16; ++i) song.active[i] = {0, 0};
  Joins unlike(song, joins_alike(16, 0.5));
  EXPECT_EQ(unlike.check(4, 8, false).why, "parts would drop out");
  Joins alike(song, joins_alike(16, 0.95));
  EXPECT_TRUE(alike.check(4, 8, false).ok);
  // Nothing continues across bar line 2 when bar 1 is silent: nothing can drop.
  song.active[1] = {0, 0};
  // Built anew after the map changed, so the result doesn't depend on whether a `Joins` keeps its
  // own copy of the song.
  Joins none(song, joins_alike(16, 0.5));
  EXPECT_TRUE(none.check(2, 8, false).ok);
}

TEST(Joins, DrumFillsAreCarriedByBarShare) {
  struct Case {
    const char* name;
    // Fills count in half bars: 1 in a 2 s bar moves the drums 1 s earlier, 2 moves them the full
    // 2 s.
    std::uint8_t fill_before_landing;
    std::uint8_t fill_before_leaving;
    bool drums;
    double shift;
  };
  const std::vector<Case> cases = {
      {"half-bar fill", 1, 0, true, -1.0},
      {"whole-bar fill", 2, 0, true, -2.0},
      {"a fill on the leaving side too", 1, 1, true, 0.0},
      {"no drum group", 1, 0, false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = song_fixture::steady(16);
    if (!c.drums) song.groups = {"keys"};
    song.fill[7] = c.fill_before_landing;
    song.fill[3] = c.fill_before_leaving;
    Joins joins(song, joins_alike(16, 0.95));
    (void)joins.check(4, 8, false);
    // Read after `check`, whose verdict is dropped because only what it records matters here.
    EXPECT_EQ(joins.drum_shift(4, 8), c.shift);
    EXPECT_EQ(joins.carry(4, 8).fill, c.shift != 0.0);
  }
}

TEST(Joins, ShiftsAreRecordedEvenWhenARuleFails) {
  auto song = song_fixture::steady(16);
  for (std::size_t i = 9; i < song.bars.size(); ++i)
    song.bars[i] = song.bars[8] + 2.5 * static_cast<double>(i - 8);
  // Bars 3 and 7 both last 2 s; the fill in bar 7 is carried although the tempo changes after it.
  song.fill[7] = 2;
  Joins joins(song, joins_alike(16, 0.95));
  EXPECT_EQ(joins.check(4, 8, false).why, "tempo changes");
  EXPECT_EQ(joins.drum_shift(4, 8), -2.0);
}

TEST(Joins, PickupAndLeadMoves) {
  // A phrase that starts 0.5 s before landing bar line 8 (16 s) after a rest: carried as a pickup.
  auto song = song_fixture::steady(16);
  song.lead_spans = {{4.0, 5.0}, {15.5, 18.0}};
  Joins joins(song, joins_alike(16, 0.5));
  EXPECT_TRUE(joins.check(4, 8, false).ok);
  // The pickup's 0.5 s plus 0.04 s of room: 15.5 - 0.04 - 16 = -0.54.
  EXPECT_DOUBLE_EQ(joins.lead_shift(4, 8), -0.54);
  EXPECT_TRUE(joins.carry(4, 8).pickup);

  // A short note across bar line 4 (8 s): the edit moves 0.12 s earlier, before the note.
  auto note = song_fixture::steady(16);
  note.lead_spans = {{7.98, 8.3}};
  note.lead_across[4] = true;
  Joins moved(note, joins_alike(16, 0.5));
  EXPECT_TRUE(moved.check(4, 8, false).ok);
  // The edit lands at 7.88 s, which is 0.1 s ahead of the note's start at 7.98 s.
  EXPECT_NEAR(moved.lead_shift(4, 8), -0.12, 1e-12);
  EXPECT_FALSE(moved.carry(4, 8).finer);

  // A line held across every bar line is clear only against the finer spans, which see a gap.
  auto held = song_fixture::steady(16);
  held.lead_spans = {{0.5, 31.5}};
  // The finer spans stop 0.2 s before the leaving line at 8 s and resume 0.2 s after the landing
  // line at 16 s, so no shift is needed.
  held.lead_spans_out = {{0.5, 7.8}};
  held.lead_spans_in = {{16.2, 31.5}};
  Joins finer(held, joins_alike(16, 0.5));
  EXPECT_TRUE(finer.check(4, 8, false).ok);
  EXPECT_EQ(finer.lead_shift(4, 8), 0.0);
  EXPECT_TRUE(finer.carry(4, 8).finer);
}

TEST(Joins, HeadWait) {
  auto song = song_fixture::steady(16);
  Joins plain(song, joins_alike(16, 0.95));
  EXPECT_EQ(plain.head_wait(4), 0.0);

  song.lead_across[4] = true;
  // Clear of the span from the fifth 20 ms step on.
  song.lead_spans_in = {{7.5, 7.97}};
  Joins five(song, joins_alike(16, 0.95));
  EXPECT_EQ(five.head_wait(4), 0.08);

  // The span runs on for 3 s after the bar line. The answer is then absent, not 0, since 0 means
  // that no wait is needed.
  song.lead_spans_in = {{7.0, 11.0}};
  Joins never(song, joins_alike(16, 0.95));
  EXPECT_EQ(never.head_wait(4), std::nullopt);
}

// Each damaged case spoils one thing, and only the presence of a fault is compared, not its text.
// An empty `fill` is accepted, but one with 3 entries for 16 bars is a fault.
TEST(Joins, MapFaultsAreFoundBeforeAnyIndexing) {
  struct Case {
    const char* name;
    void (*change)(arrange::StructureMap&, BarMatrix&);
    bool fault;
  };
  const std::vector<Case> cases = {
      {"whole map", [](arrange::StructureMap&, BarMatrix&) {}, false},
      {"no bar lines", [](arrange::StructureMap& m, BarMatrix&) { m.bars.clear(); }, true},
      {"bar lines backwards", [](arrange::StructureMap& m, BarMatrix&) { m.bars[3] = 100.0; }, true},
      {"NaN bar line", [](arrange::StructureMap& m, BarMatrix&) { m.bars[3] = std::nan(""); }, true},
      {"short bar levels", [](arrange::StructureMap& m, BarMatrix&) { m.bar_db.pop_back(); }, true},
      {"short chroma", [](arrange::StructureMap& m, BarMatrix&) { m.chroma.pop_back(); }, true},
      {"short activity", [](arrange::StructureMap& m, BarMatrix&) { m.active.pop_back(); }, true},
      {"ragged activity",
       [](arrange::StructureMap& m, BarMatrix&) {
         // The number of rows stays right; only this row's width differs from the others.
         m.active[2] = {1, 1};
       },
       true},
      {"short fills", [](arrange::StructureMap& m, BarMatrix&) { m.fill.resize(3); }, true},
      {"no fills", [](arrange::StructureMap& m, BarMatrix&) { m.fill.clear(); }, false},
      {"short keys", [](arrange::StructureMap& m, BarMatrix&) { m.bar_key.pop_back(); }, true},
      {"table short a row", [](arrange::StructureMap&, BarMatrix& s) { s.pop_back(); }, true},
      {"table not square", [](arrange::StructureMap&, BarMatrix& s) { s[5].pop_back(); }, true},
      {"section past the bars",
       [](arrange::StructureMap& m, BarMatrix&) { m.sections = {song_fixture::section(0, 17, "A")}; }, true},
      {"section backwards",
       [](arrange::StructureMap& m, BarMatrix&) { m.sections = {song_fixture::section(8, 4, "A")}; }, true},
      {"hook names a missing section",
       [](arrange::StructureMap& m, BarMatrix&) {
         // Relies on the fixture having no sections, which puts even index 0 out of range.
         m.hook = arrange::Hook{};
         m.hook->sections = {0};
       },
       true},
      {"intro past the bars", [](arrange::StructureMap& m, BarMatrix&) { m.intro_bar = 17; }, true},
      {"final hit past the bars", [](arrange::StructureMap& m, BarMatrix&) { m.ending.hit_bar = 17; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Song and table are made afresh for each case, so one case's damage can't reach the next.
    auto song = song_fixture::steady(16);
    auto sim = joins_alike(16, 0.5);
    c.change(song, sim);
    EXPECT_EQ(map_fault(song, sim).has_value(), c.fault);
  }
}

TEST(Joins, SimilarityRowsNeedAFullTable) {
  auto song = song_fixture::steady(3);
  song.similarity = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto rows = similarity_rows(song);
  ASSERT_TRUE(rows.has_value());
  // The flat list is cut row by row: with 3 bars, row 1 starts at index 3. With one value gone, 8
  // can't fill three rows and the result is absent.
  EXPECT_EQ((*rows)[1], (std::vector<double>{4, 5, 6}));
  song.similarity.pop_back();
  EXPECT_FALSE(similarity_rows(song).has_value());
}

// An even count averages the middle pair, so 1, 2, 3, 4 gives 2.5. The share is strict: of 1, 2,
// 2, 3 only the 1 lies below 2, giving 0.25. Empty input gives 0 for both.
TEST(Joins, MedianAndShare) {
  EXPECT_EQ(internal::median({}), 0.0);
  EXPECT_EQ(internal::median({3.0}), 3.0);
  EXPECT_EQ(internal::median({4.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(internal::median({4.0, 1.0, 2.0, 3.0}), 2.5);
  EXPECT_EQ(internal::share_below({}, 1.0), 0.0);
  EXPECT_EQ(internal::share_below({1.0, 2.0, 2.0, 3.0}, 2.0), 0.25);
  EXPECT_EQ(internal::share_below({1.0, 2.0, 2.0, 3.0}, 9.0), 1.0);
}

}  // namespace
}  // namespace quor_core::cutdown
