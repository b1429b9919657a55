/*
 * Checks choose_hook on small songs built from short part lists: which label wins and with what
 * score, which labels may compete, and which section is used. hook_song turns the parts into
 * sections with parallel level and energy lists, and hook_of passes them on. Expected scores are
 * written out as products of the scoring factors, so a changed factor in choose_hook must be
 * changed here too.
 */
#include "quor-core/structure/hook.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::arrange {
namespace {

// With the defaults a part gives 1.3 * 0.4 = 0.52 before the factors for count, length and vocal,
// so a case spells out only what differs.
struct HookPart {
  std::string label;
  std::size_t bars = 8;
  double db = -10.0;
  double energy = 1.0;
  double lead = 0.0;
  double vocal_rep = 0.0;
};

// Sections laid end to end, with their mean levels and energies beside them.
struct HookSong {
  std::vector<Section> sections;
  std::vector<double> db;
  std::vector<double> energy;
};

HookSong hook_song(const std::vector<HookPart>& parts) {
  HookSong out;
  std::size_t at = 0;
  for (const auto& p : parts) {
    Section s;
    s.start = at;
    s.end = at + p.bars;
    s.label = p.label;
    s.lead = p.lead;
    s.vocal_rep = p.vocal_rep;
    at += p.bars;
    out.sections.push_back(s);
    out.db.push_back(p.db);
    out.energy.push_back(p.energy);
  }
  return out;
}

std::optional<Hook> hook_of(const HookSong& song, bool recurs) {
  return choose_hook(song.sections, song.db, song.energy, recurs);
}

TEST(HookChoice, ScoresByRepeatsLengthAndVocal) {
  constexpr double kEF = (1.0 + 0.3) * (0.0 + 0.4);
  struct Case {
    const char* name;
    std::vector<HookPart> parts;
    bool recurs;
    std::string label;
    double score;
  };
  // In the first case three Bs give 0.52 * 1.45 = 0.754 against 0.52 * 1.3 = 0.676 for two As.
  const std::vector<Case> cases = {
      {"three times beats twice", {{"A"}, {"B"}, {"A"}, {"B"}, {"B"}}, false, "B", kEF * 1.45},
      {"a fifth time adds nothing over four", {{"A"}, {"A"}, {"A"}, {"A"}, {"A"}}, false, "A", kEF * 1.6},
      {"once, two bars", {{"intro", 4}, {"A", 2}}, false, "A", 0.45 * 0.5 * kEF * 1.15},
      {"no vocal recurrence: no vocal factor", {{"A"}, {"A"}}, false, "A", kEF * 1.3},
      {"vocal recurrence somewhere: none here halves", {{"A"}, {"A"}}, true, "A", kEF * 1.3 * 0.5},
      {"vocal recurrence counts up to three",
       {{"A", 8, -10, 1, 0, 4}, {"A", 8, -10, 1, 0, 4}},
       true,
       "A",
       kEF * 1.3 * 1.5},
      {"equal scores: the first label", {{"B"}, {"A"}}, false, "A", 0.45 * kEF * 1.15},
      {"lead share raises the score",
       {{"A", 8, -10, 1, 0.6}, {"B"}, {"A", 8, -10, 1, 0.6}, {"B"}},
       false,
       "A",
       1.3 * 1.0 * 1.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hook = hook_of(hook_song(c.parts), c.recurs);
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->label, c.label);
    // In the default rounding mode rint takes halves to even, as choose_hook does.
    EXPECT_DOUBLE_EQ(hook->score, std::rint(1000.0 * c.score) / 1000.0);
  }
}

TEST(HookChoice, OnlyLettersCompete) {
  // The last label is one character but two bytes, so it is left out like the words.
  EXPECT_FALSE(hook_of(hook_song({{"intro"}, {"quiet"}, {"\xC2\x80"}}), false));
  EXPECT_FALSE(hook_of(hook_song({}), false));
  const auto hook = hook_of(hook_song({{"intro"}, {"quiet"}, {"\xC2\x80"}, {"Z", 4}}), false);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->label, "Z");
}

TEST(HookChoice, UsesTheFirstOccurrenceNearTheLoudest) {
  // The loudest A is at -10, so the limit is -11: section 0 misses it, and section 2 is reached
  // before section 3. It starts after 8 + 4 = 12 bars.
  const auto song = hook_song({{"A", 8, -12.0}, {"B", 4}, {"A", 8, -10.5, 1, 0.5}, {"A", 8, -10.0}});
  const auto hook = hook_of(song, false);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->label, "A");
  EXPECT_EQ(hook->sections, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(hook->repeats, 3U);
  EXPECT_EQ(hook->use, 2U);
  EXPECT_EQ(hook->start, 12U);
  EXPECT_EQ(hook->end, 20U);
  EXPECT_TRUE(hook->lead);
}

}  // namespace
}  // namespace quor_core::arrange
