#include "quor-core/structure/labels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/structure/bars.hpp"

namespace quor_core::arrange {
namespace {

// A similarity table where bars of the same group number are alike (1) and others are given by
// `across(group a, group b)`.
template <typename Across>
Similarity lab_table(const std::vector<int>& group_of_bar, Across across) {
  const std::size_t n = group_of_bar.size();
  Similarity s(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      s[i][j] = group_of_bar[i] == group_of_bar[j] ? 1.0 : across(group_of_bar[i], group_of_bar[j]);
    }
  }
  return s;
}

std::vector<int> lab_groups(const std::vector<std::pair<int, std::size_t>>& runs) {
  std::vector<int> out;
  for (auto [g, bars] : runs) out.insert(out.end(), bars, g);
  return out;
}

TEST(SectionLabels, RepeatsNewPartsIntroAndQuiet) {
  // Groups: 0 first part, 1 second, 2 the first part again at 0.9, 3 a short part at 0.85.
  const auto groups = lab_groups({{0, 4}, {1, 4}, {2, 4}, {3, 2}});
  const auto similar = [](int a, int b) {
    const auto pair = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair(0, 2)) return 0.9;
    if (pair(0, 3)) return 0.85;
    return 0.1;
  };
  const auto s = lab_table(groups, similar);
  const std::vector<double> db(14, -10.0);
  const std::vector<BarRange> ranges = {{0, 4}, {4, 8}, {8, 12}, {12, 14}};
  EXPECT_EQ(section_labels(ranges, 0, s, db, -10.0), (std::vector<std::string>{"A", "B", "A", "C"}));

  // An intro before the first sounding bar, and a near-silent middle that takes no letter: the
  // next new part is "B".
  std::vector<double> quiet = db;
  for (std::size_t b = 4; b < 8; ++b) quiet[b] = -41.0;
  const auto all_new = lab_table(groups, [](int, int) { return 0.0; });
  const std::vector<BarRange> with_intro = {{0, 2}, {2, 4}, {4, 8}, {8, 12}, {12, 14}};
  EXPECT_EQ(section_labels(with_intro, 2, all_new, quiet, -10.0),
            (std::vector<std::string>{"intro", "A", "quiet", "B", "C"}));
}

TEST(SectionLabels, EqualBestSimilarityTakesTheEarlierLetter) {
  const auto groups = lab_groups({{0, 4}, {1, 4}, {2, 4}});
  const auto s = lab_table(groups, [](int a, int b) { return (a == 2 || b == 2) ? 0.9 : 0.0; });
  const std::vector<double> db(12, -10.0);
  EXPECT_EQ(section_labels(std::vector<BarRange>{{0, 4}, {4, 8}, {8, 12}}, 0, s, db, -10.0),
            (std::vector<std::string>{"A", "B", "A"}));
}

TEST(SectionLabels, ShiftsStopAtFourBars) {
  // A 10-bar range 0..10 and a 4-bar range 10..14 whose bars match bars d..d+3 of the long one.
  for (const auto& [shift, expected] : std::vector<std::pair<std::size_t, double>>{{4, 1.0}, {6, 0.0}}) {
    Similarity s(14, std::vector<double>(14, 0.0));
    for (std::size_t i = 0; i < 4; ++i) {
      s[10 + i][shift + i] = 1.0;
      s[shift + i][10 + i] = 1.0;
    }
    EXPECT_DOUBLE_EQ(internal::range_similarity(s, {10, 14}, {0, 10}), expected) << "shift " << shift;
    EXPECT_DOUBLE_EQ(internal::range_similarity(s, {0, 10}, {10, 14}), expected) << "shift " << shift;
  }
}

TEST(SectionLabels, LettersPastZWrapAndStayText) {
  struct Case {
    std::size_t k;
    std::string label;
  };
  for (const Case& c : {Case{0, "A"}, Case{25, "Z"}, Case{26, "["}, Case{62, "\x7F"}, Case{63, "\xC2\x80"},
                        Case{190, "\xC3\xBF"}, Case{191, std::string(1, '\0')}, Case{256, "A"}}) {
    EXPECT_EQ(internal::letter_label(c.k), c.label) << c.k;
  }
  // Odd labels are escaped in the record's JSON and come back unchanged.
  for (std::size_t k : {31U, 191U, 192U, 210U}) {
    Section section{.start = 0,
                    .end = 4,
                    .label = internal::letter_label(k),
                    .db = -3,
                    .lead = 0,
                    .vocal_rep = 0,
                    .groups = {}};
    const auto text = json::write(section);
    ASSERT_TRUE(text);
    const auto back = json::read_text<Section>(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->label, section.label) << *text;
  }
  Section markup;
  markup.label = "<\"b\">";
  EXPECT_EQ(json::write(markup).value().find("\"<\"b\">\""), std::string::npos);
}

TEST(SectionRecords, LevelsLeadRepetitionGroupsAndEnergy) {
  StructureMap map;
  map.groups = {"drums", "vocal"};
  map.bar_db = {-10.0, -12.0, -20.0, -22.0, -30.0, -32.0};
  map.lead_bar = {0.5, 0.25, 0.0, 0.0, 1.0, 1.0};
  map.vocal_rep = {2, 1, 0, 0, 0, 0};
  map.active = {{1, 1}, {1, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 1}};
  const std::vector<BarRange> ranges = {{0, 2}, {2, 4}, {4, 6}};
  const std::vector<std::string> labels = {"A", "B", "C"};
  const auto facts = section_records(ranges, labels, map);
  ASSERT_EQ(facts.sections.size(), 3U);
  EXPECT_EQ(facts.sections[0], (Section{.start = 0,
                                        .end = 2,
                                        .label = "A",
                                        .db = -11.0,
                                        .lead = 0.38,  // 0.375 to the even neighbour
                                        .vocal_rep = 1.5,
                                        .groups = {"drums", "vocal"}}));
  EXPECT_EQ(facts.sections[1].groups, (std::vector<std::string>{"drums"}));
  EXPECT_EQ(facts.sections[2].groups, (std::vector<std::string>{"vocal"}));
  EXPECT_EQ(facts.mean_db, (std::vector<double>{-11.0, -21.0, -31.0}));
  EXPECT_DOUBLE_EQ(facts.energy[0], 1.0);
  EXPECT_DOUBLE_EQ(facts.energy[1], 1.0 - 10.0 / 12.0);
  EXPECT_DOUBLE_EQ(facts.energy[2], 0.0);
  EXPECT_EQ(energy_arc(std::vector<double>{-11.04, -21.05, -31.15}),
            (std::vector<double>{-11.0, -21.0, -31.2}));

  // Bars past the end of the mix have no level and no lead share: the section's means skip them,
  // and a section with no measured bar is silent and unled, so its record stays readable.
  StructureMap past = map;
  past.bar_db[1] = std::nan("");
  past.lead_bar[1] = std::nan("");
  past.bar_db[4] = past.bar_db[5] = std::nan("");
  past.lead_bar[4] = past.lead_bar[5] = std::nan("");
  const auto measured = section_records(ranges, labels, past);
  EXPECT_EQ(measured.sections[0].db, -10.0);
  EXPECT_EQ(measured.sections[0].lead, 0.5);
  EXPECT_EQ(measured.sections[2].db, -120.0);
  EXPECT_EQ(measured.sections[2].lead, 0.0);
  EXPECT_EQ(measured.energy[2], 0.0);
  EXPECT_EQ(energy_arc(measured.mean_db).back(), -120.0);

  // No vocal anywhere: every section's repetition is 0.
  map.vocal_rep.assign(6, 0);
  for (const auto& s : section_records(ranges, labels, map).sections) EXPECT_EQ(s.vocal_rep, 0.0);
}

TEST(BarKeys, SectionsOfEightBarsTakeOneKey) {
  // Bars alternate between C major and A minor triads; a long section gets one key.
  std::vector<std::vector<double>> chroma;
  for (std::size_t b = 0; b < 15; ++b) {
    std::vector<double> c(12, 0.0);
    for (std::size_t p :
         (b % 2 == 0 ? std::array<std::size_t, 3>{0, 4, 7} : std::array<std::size_t, 3>{9, 0, 4})) {
      c[p] = 1.0;
    }
    chroma.push_back(c);
  }
  const auto per_bar = bar_keys(chroma);
  ASSERT_EQ(per_bar.size(), 15U);
  auto keys = per_bar;
  section_keys(keys, std::vector<BarRange>{{0, 7}, {7, 15}}, chroma);
  // Seven bars keep their own keys.
  for (std::size_t b = 0; b < 7; ++b) EXPECT_EQ(keys[b], per_bar[b]) << b;
  std::array<double, 12> sum{};
  for (std::size_t b = 7; b < 15; ++b) {
    for (std::size_t p = 0; p < 12; ++p) sum[p] += chroma[b][p];
  }
  const Key whole = key_of(sum);
  for (std::size_t b = 7; b < 15; ++b) {
    EXPECT_EQ(keys[b], (std::pair<std::uint64_t, std::string>{whole.tonic, std::string(whole.mode)})) << b;
  }
  // The first bar's window holds bars 0 to 3 only.
  std::array<double, 12> first{};
  for (std::size_t b = 0; b < 4; ++b) {
    for (std::size_t p = 0; p < 12; ++p) first[p] += chroma[b][p];
  }
  EXPECT_EQ(per_bar[0].first, key_of(first).tonic);
}

TEST(PhraseFills, OnlyFillsIntoAPhraseStartCount) {
  struct Case {
    const char* name;
    std::vector<BarRange> ranges;
    std::size_t phrase;
    std::vector<std::uint8_t> busy;
    std::vector<std::uint8_t> fill;
  };
  const std::vector<Case> cases = {
      // The song's end is no phrase start unless a whole phrase leads to it.
      {"fill before a section start", {{0, 3}, {3, 6}}, 8, {0, 0, 2, 0, 0, 1}, {0, 0, 2, 0, 0, 0}},
      {"fill before the end of a whole phrase", {{0, 4}}, 4, {0, 0, 0, 2}, {0, 0, 0, 2}},
      {"fill in the middle of a phrase", {{0, 6}}, 8, {0, 0, 2, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"fill before a phrase inside a section",
       {{0, 10}},
       4,
       {0, 0, 0, 1, 0, 0, 0, 2, 1, 0},
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phrase_fills(c.ranges, c.phrase, c.busy), c.fill);
  }
}

}  // namespace
}  // namespace quor_core::arrange
