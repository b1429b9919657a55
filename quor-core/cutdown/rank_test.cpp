#include "quor-core/cutdown/rank.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown {
namespace {

// Twenty 2-second bars; intro ends at bar line 4; the hook phrase is bars 8 to 12.
arrange::StructureMap rank_song() {
  arrange::StructureMap m;
  for (std::size_t i = 0; i <= 20; ++i) m.bars.push_back(2.0 * static_cast<double>(i));
  for (std::size_t i = 0; i < 80; ++i) m.beats.push_back(0.5 * static_cast<double>(i));
  m.meter = 4;
  m.duration = 40.0;
  m.grid = true;
  m.bar_db.assign(20, -10.0);
  m.lead_across.assign(21, false);
  m.intro_bar = 4;
  return m;
}

RankInputs rank_inputs(const arrange::StructureMap& m, bool button, double length = 30.0) {
  RankInputs in;
  in.map = &m;
  in.length = length;
  in.step = 4;
  in.button = button;
  in.hook_phrases = {{8, 12}};
  in.hook_bars.assign(20, false);
  for (std::size_t b = 8; b < 12; ++b) in.hook_bars[b] = true;
  for (std::uint64_t s = 0; s <= 20; ++s) in.head_waits[s] = 0.0;
  in.hit = 38.0;
  in.end = 40.0;
  in.lead_spans = {{-1.0, -1.0}};
  return in;
}

EditShape rank_shape(Segments parts, double q = 0.8) {
  EditShape s;
  s.segments = std::move(parts);
  for (std::size_t j = 0; j + 1 < s.segments.size(); ++j) {
    s.join_q.push_back(q);
    s.lead_shift.push_back(0.0);
    s.drum_shift.push_back(0.0);
    s.carry.emplace_back();
  }
  return s;
}

TEST(Ranking, Names) {
  struct Case {
    Segments parts;
    bool button;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {{{4, 20}}, false, "intro \u2192 hook"},
      {{{4, 18}}, true, "intro \u2192 hook (button ending)"},
      {{{0, 4}, {8, 20}}, false, "intro \u2192 ending"},
      {{{8, 12}, {16, 20}}, false, "hook first \u2192 ending"},
      {{{6, 12}, {16, 20}}, false, "build into hook \u2192 ending"},
      {{{5, 16}, {18, 20}}, false, "build into hook \u2192 ending"},
      {{{5, 7}, {8, 20}}, false, "from bar 6 \u2192 ending"},
      {{{5, 7}, {8, 12}, {16, 20}}, false, "from bar 6 \u2192 jump to hook \u2192 ending"},
      {{{5, 7}, {7, 14}, {16, 20}}, false, "from bar 6 \u2192 build into hook \u2192 ending"},
      {{{5, 7}, {9, 11}, {12, 20}}, false, "from bar 6 \u2192 bars 10-11 \u2192 ending"},
  };
  const auto song = rank_song();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto ranked = rank_shapes({rank_shape(c.parts)}, rank_inputs(song, c.button));
    ASSERT_EQ(ranked.candidates.size(), 1U);
    EXPECT_EQ(ranked.candidates[0].kind, c.kind);
    EXPECT_EQ(ranked.candidates[0].end_kind, c.button ? "button" : "real");
  }
}

TEST(Ranking, ButtonRingOfTwoSecondsCostsNothing) {
  const auto song = rank_song();
  // 15 bars = 30 s: a 2 s ring at 32 s, a 3 s ring at 33 s. With every bar a hook bar the hook
  // window is full at both lengths, so only the ring differs.
  auto at = [&](double length) {
    auto in = rank_inputs(song, true, length);
    in.hook_bars.assign(20, true);
    return rank_shapes({rank_shape({{4, 19}})}, in).candidates.at(0);
  };
  const auto two = at(32.0);
  const auto three = at(33.0);
  EXPECT_EQ(two.button, 2.0);
  EXPECT_EQ(two.button_bar, 19U);
  EXPECT_EQ(three.button, 3.0);
  EXPECT_NEAR(two.score - three.score, 0.15, 0.0011);
}

TEST(Ranking, PicksDifferByKindThenByBars) {
  const auto song = rank_song();
  // Two edits of one kind with different bars, and a third of that kind sharing most bars.
  const std::vector<EditShape> shapes = {
      rank_shape({{8, 12}, {14, 20}}, 0.9),
      rank_shape({{8, 12}, {16, 20}}, 0.85),
      rank_shape({{8, 14}, {16, 20}}, 0.8),
  };
  const auto ranked = rank_shapes(shapes, rank_inputs(song, false));
  ASSERT_EQ(ranked.candidates.size(), 3U);
  // First pass: only the best of the kind. Second pass: the others share 60 % or more of its bars.
  ASSERT_EQ(ranked.picks.size(), 1U);
  EXPECT_EQ(ranked.picks[0].segments, shapes[0].segments);
  EXPECT_EQ(ranked.picks[0].confidence, "Likely");
  EXPECT_FALSE(ranked.candidates[1].confidence.has_value());

  auto unsure = rank_song();
  unsure.grid = false;
  EXPECT_EQ(rank_shapes(shapes, rank_inputs(unsure, false)).picks.at(0).confidence, "Unsure");
  EXPECT_EQ(
      rank_shapes({rank_shape({{8, 12}, {14, 20}}, 0.6)}, rank_inputs(song, false)).picks.at(0).confidence,
      "Unsure");
}

TEST(Ranking, SameKindLittleOverlapIsPickedInTheSecondPass) {
  auto song = rank_song();
  for (std::size_t i = 21; i <= 60; ++i) song.bars.push_back(2.0 * static_cast<double>(i));
  song.bar_db.assign(60, -10.0);
  song.lead_across.assign(61, false);
  auto in = rank_inputs(song, false);
  in.hook_phrases = {{8, 12}, {40, 44}};
  in.hook_bars.assign(60, false);
  const auto ranked = rank_shapes({rank_shape({{8, 12}, {56, 60}}), rank_shape({{40, 44}, {56, 60}})}, in);
  ASSERT_EQ(ranked.candidates[0].kind, ranked.candidates[1].kind);
  EXPECT_EQ(ranked.picks.size(), 2U);
}

TEST(Ranking, OwnEndingPickupShortensThePad) {
  const auto song = rank_song();
  auto in = rank_inputs(song, false, 20.0);
  in.head_waits[8] = std::nullopt;
  // Bars 8-12 (8 s) then bars 16-20 with the hit at 38 s: 8 + 6 s of music leave 6 s, of which the
  // natural 2 s ring takes 2; the pad is 4 s and the beat before bar line 8 lies 0.5 s earlier.
  const auto c = rank_shapes({rank_shape({{8, 12}, {16, 20}})}, in).candidates.at(0);
  EXPECT_EQ(c.pickup, 0.5);
  EXPECT_EQ(c.pad, 3.5);
  EXPECT_EQ(c.tail_kept, 2.0);
  EXPECT_EQ(c.hook_at, 0.5);
  EXPECT_FALSE(c.head_through);
  EXPECT_FALSE(c.head_wait.has_value());

  // A lead line sounding over the three beats before leaves no pickup; the absent head wait stands.
  in.lead_spans = {{14.4, 15.6}};
  in.map = &song;
  const auto sung = rank_shapes({rank_shape({{8, 12}, {16, 20}})}, in).candidates.at(0);
  EXPECT_FALSE(sung.pickup.has_value());
  EXPECT_EQ(sung.pad, 4.0);
  EXPECT_TRUE(sung.head_through);
}

TEST(Ranking, BarOverlap) {
  EXPECT_EQ(bar_overlap({{0, 4}}, {{0, 4}}), 1.0);
  EXPECT_EQ(bar_overlap({{0, 4}}, {{4, 8}}), 0.0);
  EXPECT_EQ(bar_overlap({{0, 4}}, {{2, 6}}), 2.0 / 6.0);
  EXPECT_EQ(bar_overlap({}, {}), 0.0);
}

}  // namespace
}  // namespace quor_core::cutdown
