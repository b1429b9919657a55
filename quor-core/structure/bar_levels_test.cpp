/*
 * Runs `bar_levels` and its internal helpers on synthetic songs whose right answer can be worked
 * out by hand. Sines switched on and off at known seconds become stems, the stems are summed into
 * a mix level series, and a map holding nothing but evenly spaced bar lines goes in with them.
 * `bar_levels` fills that map in place, so most tests drop its return value and read the map. The
 * phrase and span helpers are also fed frame masks directly, where a limit has to be hit to the
 * exact frame.
 */
#include "quor-core/structure/bar_levels.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/structure/dsp.hpp"

namespace quor_core::arrange {
namespace {

// At 50 frames a second, one frame step is 441 samples at this rate.
constexpr double kBarLevelsRate = 22050.0;

// A sine at `hz` sounding over the given [from, to) second ranges of `seconds` of silence; after
// each range the tone dies away at `decay_db_per_s` (0: it stops at once).
std::vector<float> bl_tone(double seconds, double hz, const std::vector<std::pair<double, double>>& ranges,
                           double decay_db_per_s = 0.0) {
  std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * kBarLevelsRate)), 0.0F);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kBarLevelsRate;
    // The gain starts at zero for each sample. A range that contains `t` sets it to full, while a
    // decay only raises it through the maximum, so overlapping tails don't add up. A tail is cut
    // one second after its range ends: at 80 dB per second it has fallen by 80 dB there.
    double gain = 0;
    for (const auto& [from, to] : ranges) {
      if (t >= from && t < to)
        gain = 1.0;
      else if (decay_db_per_s > 0 && t >= to && t < to + 1.0)
        gain = std::max(gain, std::pow(10.0, -decay_db_per_s * (t - to) / 20.0));
    }
    out[i] = static_cast<float>(0.3 * gain * std::sin(2.0 * std::numbers::pi * hz * t));
  }
  return out;
}

StemAudio bl_stem(std::string name, std::string_view group, std::vector<float> mono) {
  StemAudio stem;
  stem.name = std::move(name);
  stem.group = group;
  stem.mono = std::move(mono);
  return stem;
}

// Pushes the closing bar line as well, so there is one more line than bars: 16 s in bars of 2 s
// gives 9 lines and 8 bars. The small tolerance keeps that last line when the repeated addition
// rounds slightly upwards.
StructureMap bl_map(double seconds, double bar) {
  StructureMap map;
  for (double t = 0; t <= seconds + 1e-9; t += bar) map.bars.push_back(t);
  return map;
}

// The mix is `samples` long whatever the stems' lengths: a shorter stem adds nothing past its end,
// a longer one is cut.
std::vector<double> bl_mix_levels(const std::vector<StemAudio>& stems, std::size_t samples) {
  std::vector<float> mix(samples, 0.0F);
  for (const auto& stem : stems) {
    for (std::size_t i = 0; i < std::min(samples, stem.mono.size()); ++i) mix[i] += stem.mono[i];
  }
  return dsp::frame_db(mix, 882);
}

TEST(BarLevels, WithoutLeadGroupsTheLeadFieldsAreEmpty) {
  const double seconds = 16.0;
  std::vector<StemAudio> stems;
  stems.push_back(bl_stem("Bass", "bass", bl_tone(seconds, 55.0, {{0.0, seconds}})));
  stems.push_back(bl_stem("Drums", "drums", bl_tone(seconds, 200.0, {{0.0, 8.0}})));
  StructureMap map = bl_map(seconds, 2.0);
  const auto parts = bar_levels(map, stems, bl_mix_levels(stems, stems[0].mono.size()));

  // The stems go in as bass, then drums, but the groups come out as drums, then bass. Group
  // columns and stem columns are therefore in opposite order in the checks below.
  EXPECT_EQ(map.groups, (std::vector<std::string>{"drums", "bass"}));
  EXPECT_EQ(parts.groups, map.groups);
  EXPECT_TRUE(map.lead_groups.empty());
  EXPECT_EQ(map.lead_across, std::vector<bool>(9, false));
  EXPECT_EQ(map.lead_bar, std::vector<double>(8, 0.0));
  EXPECT_TRUE(map.lead_spans.empty());
  EXPECT_TRUE(map.lead_spans_in.empty());
  EXPECT_TRUE(map.lead_spans_out.empty());
  // Drums play the first four bars only; the bass plays throughout.
  ASSERT_EQ(map.active.size(), 8U);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(map.active[i], (std::vector<std::uint8_t>{i < 4 ? std::uint8_t{1} : std::uint8_t{0}, 1})) << i;
    EXPECT_EQ(map.stem_active[i], (std::vector<std::uint8_t>{1, i < 4 ? std::uint8_t{1} : std::uint8_t{0}}))
        << i;
  }
  // Column 0 is the drums: bar 0 has their tone and bar 6 (12 to 14 s) is silent for them.
  EXPECT_GT(map.group_db[0][0], map.group_db[6][0] + 60.0);
  // Holds only if group levels are rounded to a tenth of a decibel.
  EXPECT_DOUBLE_EQ(map.group_db[0][1], std::rint(map.group_db[0][1] * 10.0) / 10.0);
}

TEST(BarLevels, PhraseAcrossBarLineUnlessTheVocalNeverBreathes) {
  struct Case {
    double from, to;
    bool across_line_3;
  };
  // Two-second bars: twelve of them are 24 s, the longest phrase.
  const Case cases[] = {{2.0, 14.0, true}, {2.0, 30.0, false}};
  for (const auto& c : cases) {
    const double seconds = 40.0;
    std::vector<StemAudio> stems;
    stems.push_back(bl_stem("Keys", "keys", bl_tone(seconds, 220.0, {{0.0, seconds}})));
    stems.push_back(bl_stem("Lead Vox", "vocal", bl_tone(seconds, 440.0, {{c.from, c.to}})));
    StructureMap map = bl_map(seconds, 2.0);
    (void)bar_levels(map, stems, bl_mix_levels(stems, stems[0].mono.size()));
    ASSERT_EQ(map.lead_across.size(), 21U);
    EXPECT_EQ(map.lead_across[3], c.across_line_3) << c.to;
    EXPECT_FALSE(map.lead_across[1]) << "a phrase starting on the line does not run across it";
    if (!c.across_line_3) {
      EXPECT_EQ(map.lead_across, std::vector<bool>(21, false));
    }
    EXPECT_EQ(map.lead_groups, std::vector<std::string>{"vocal"});
    EXPECT_NEAR(map.lead_bar[2], 1.0, 1e-9);
    EXPECT_NEAR(map.lead_bar[0], 0.0, 1e-9);
    ASSERT_EQ(map.lead_spans.size(), 1U);
    // The tolerance of 0.04 s is two frames.
    EXPECT_NEAR(map.lead_spans[0].first, c.from, 0.04);
    EXPECT_NEAR(map.lead_spans[0].second, c.to, 0.04);
  }
}

TEST(BarLevels, BreathGapsShorterThanTwelveFramesAreBridged) {
  for (const std::size_t gap : {std::size_t{11}, std::size_t{12}}) {
    std::vector<bool> active(300, false);
    // Leaves frames 120 up to `120 + gap` silent, so frame 125 lies in the gap for both sizes.
    // With 12 frames the gap stays open, but the runs on either side are still marked.
    for (std::size_t f = 50; f < 250; ++f) active[f] = f < 120 || f >= 120 + gap;
    std::vector<bool> phrase(300, false);
    internal::mark_phrases(phrase, active, 24.0);
    EXPECT_EQ(phrase[125], gap < 12) << gap;
    EXPECT_TRUE(phrase[60]);
    EXPECT_FALSE(phrase[10]) << "the silence before the first note stays open";
  }
  // A run longer than the longest phrase is not marked, even when it is bridged into one.
  std::vector<bool> active(2000, false);
  // Single silent frames cut the run into pieces of at most 99 frames, under 2 s each, which would
  // be marked on their own. Bridged, frames 10 to 1499 make 1490 frames or 29.8 s, so this fails
  // if length is tested before gaps are closed.
  for (std::size_t f = 10; f < 1500; ++f) active[f] = f % 100 != 0;
  std::vector<bool> phrase(2000, false);
  internal::mark_phrases(phrase, active, 24.0);
  EXPECT_EQ(phrase, std::vector<bool>(2000, false));
}

TEST(BarLevels, SpansJoinAcrossShortGaps) {
  struct Case {
    std::size_t gap;
    std::vector<std::pair<double, double>> spans;
  };
  const Case cases[] = {
      {5, {{0.2, 1.3}}},                // 0.10 s apart: one span
      {7, {{0.2, 0.6}, {0.74, 1.34}}},  // 0.14 s apart: two
  };
  for (const auto& c : cases) {
    std::vector<bool> mask(100, false);
    for (std::size_t f = 10; f < 30; ++f) mask[f] = true;
    // The second run starts at frame 35 or 37. A span ends where the frame after its last one
    // begins: frames 10 to 29 give 0.2 to 0.6 s, and 37 to 66 give 0.74 to 1.34 s.
    for (std::size_t f = 30 + c.gap; f < 30 + c.gap + 30; ++f) mask[f] = true;
    EXPECT_EQ(internal::lead_spans_of(mask), c.spans) << c.gap;
  }
  EXPECT_TRUE(internal::lead_spans_of({}).empty());
  // A run that reaches the end of the mask must still be closed and reported.
  EXPECT_EQ(internal::lead_spans_of(std::vector<bool>(3, true)),
            (std::vector<std::pair<double, double>>{{0.0, 0.06}}));
}

// In the first case the return sounds alone for 0.4 of its 4.4 s, in the second for 2 of 6 s.
// Dropping it affects `lead_spans_in` but not `lead_spans`, which is why the two ends differ only
// in the first case.
TEST(BarLevels, EffectReturnThatEchoesTheDryVocalIsDropped) {
  struct Case {
    std::vector<std::pair<double, double>> verb;
    double last_in;   // where the last span in which a kept track sounds ends
    double last_any;  // where the last span of any lead stem ends
  };
  const Case cases[] = {
      {{{4.0, 8.4}}, 8.0, 8.4},                  // rings on just past the dry vocal: an echo
      {{{4.0, 8.0}, {12.0, 14.0}}, 14.0, 14.0},  // a third of it alone: kept
  };
  for (const auto& c : cases) {
    const double seconds = 20.0;
    std::vector<StemAudio> stems;
    stems.push_back(bl_stem("Vox", "vocal", bl_tone(seconds, 440.0, {{4.0, 8.0}})));
    stems.push_back(bl_stem("Vox Verb", "vocal", bl_tone(seconds, 660.0, c.verb)));
    StructureMap map = bl_map(seconds, 2.0);
    (void)bar_levels(map, stems, bl_mix_levels(stems, stems[0].mono.size()));
    ASSERT_FALSE(map.lead_spans_in.empty());
    EXPECT_NEAR(map.lead_spans_in.back().second, c.last_in, 0.06) << c.last_in;
    EXPECT_NEAR(map.lead_spans.back().second, c.last_any, 0.06) << "every lead stem counts here";
  }
}

TEST(BarLevels, DecayTailsAreLeftOutOfTheOutSpans) {
  const double seconds = 12.0;
  std::vector<StemAudio> stems;
  stems.push_back(bl_stem("Vocal", "vocal", bl_tone(seconds, 440.0, {{2.0, 5.0}}, 80.0)));
  StructureMap map = bl_map(seconds, 2.0);
  (void)bar_levels(map, stems, bl_mix_levels(stems, stems[0].mono.size()));
  ASSERT_EQ(map.lead_spans_in.size(), 1U);
  ASSERT_EQ(map.lead_spans_out.size(), 1U);
  EXPECT_NEAR(map.lead_spans_in[0].first, 2.0, 0.04);
  // At 5.1 s the tail is 8 dB down and must still count as sounding here; the out span has to end
  // earlier, but not before the held note does at 5 s.
  EXPECT_GT(map.lead_spans_in[0].second, 5.1);
  EXPECT_LT(map.lead_spans_out[0].second, map.lead_spans_in[0].second - 0.05);
  EXPECT_GE(map.lead_spans_out[0].second, 5.0);
}

TEST(BarLevels, BarWithoutFramesHasNoShareAndNoActivity) {
  // The vocal stem stops short of the mix, so its series have nothing for the last bars.
  const double seconds = 20.0;
  std::vector<StemAudio> stems;
  stems.push_back(bl_stem("Vocal", "vocal", bl_tone(10.0, 440.0, {{0.0, 10.0}})));
  StructureMap map = bl_map(seconds, 2.0);
  const auto samples = static_cast<std::size_t>(seconds * kBarLevelsRate);
  (void)bar_levels(map, stems, bl_mix_levels(stems, samples));
  ASSERT_EQ(map.lead_bar.size(), 10U);
  EXPECT_NEAR(map.lead_bar[1], 1.0, 1e-9);
  // Bar 5 starts at 10 s, just where the vocal ends, so the checks begin with bar 6, at 12 s.
  for (std::size_t i = 6; i < 10; ++i) {
    EXPECT_TRUE(std::isnan(map.lead_bar[i])) << i;
    EXPECT_EQ(map.active[i], std::vector<std::uint8_t>{0}) << i;
    EXPECT_EQ(map.stem_active[i], std::vector<std::uint8_t>{0}) << i;
    // The bar level comes from the mix, which covers all 20 s, so it stays a number where the lead
    // share is NaN.
    EXPECT_FALSE(std::isnan(map.bar_db[i])) << i;
  }
  // No mix frames at all, or no bars: nothing breaks.
  StructureMap empty = bl_map(4.0, 2.0);
  (void)bar_levels(empty, stems, {});
  EXPECT_EQ(empty.bar_db.size(), 2U);
  // The vocal has frames in this bar, but the empty mix has none, and that alone leaves the share
  // undefined.
  EXPECT_TRUE(std::isnan(empty.lead_bar[0]));
  StructureMap none;
  (void)bar_levels(none, stems, bl_mix_levels(stems, 1000));
  EXPECT_TRUE(none.lead_bar.empty());
  // Without bar lines the result is empty, not a single entry for one line.
  EXPECT_EQ(none.lead_across.size(), 0U);
}

}  // namespace
}  // namespace quor_core::arrange
