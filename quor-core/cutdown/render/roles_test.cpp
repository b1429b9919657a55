/*
 * Checks the helpers, the lead-line search and the vocal-like search on synthetic songs with
 * one-second bars. roles_sound makes repeatable stereo tones over a chosen span of bars,
 * roles_part gives them a role and a name, and roles_song supplies the matching bar boundaries, so
 * the expected findings follow from which spans overlap.
 */
#include "quor-core/cutdown/render/roles.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::render {
namespace {

// Equal to the analysis rate in roles.cpp, so stereo audio is averaged to mono without resampling.
constexpr std::uint32_t kRolesRate = 22050;

arrange::StructureMap roles_song(std::size_t bars) {
  arrange::StructureMap m;
  // The loop includes i == bars because the last bar needs its closing boundary.
  for (std::size_t i = 0; i <= bars; ++i) m.bars.push_back(static_cast<double>(i));  // one-second bars
  return m;
}

// Stereo audio sounding in the bars [from, to) of one-second bars: a tone, with noise when asked.
std::vector<float> roles_sound(std::size_t bars, std::size_t from, std::size_t to, double hz, float noise) {
  std::vector<float> out(bars * kRolesRate * 2, 0.0F);
  std::uint32_t seed = 41;
  for (std::size_t i = from * kRolesRate; i < to * kRolesRate; ++i) {
    seed = seed * 1664525U + 1013904223U;
    // The top 24 bits of the seed are scaled to run from -1 to just below 1, then by noise. The
    // fixed starting seed gives the same samples for the same arguments.
    const float n = noise * (static_cast<float>(seed >> 8) / 8388608.0F - 1.0F);
    const auto v = static_cast<float>(
                       0.3 * std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(i) / kRolesRate)) +
                   n;
    out[2 * i] = out[2 * i + 1] = v;
  }
  return out;
}

Part roles_part(std::span<const float> audio, const char* role, const char* name) {
  Part p;
  p.audio = audio;
  p.role = role;
  p.name = name;
  return p;
}

TEST(StemRoles, HelpersAndShortSongs) {
  const std::vector<std::vector<float>> signals = {{}, {1, 2, 3}, {10, 10}};
  const std::vector<std::size_t> all = {0, 1, 2};
  EXPECT_EQ(mix_signals(signals, all), (std::vector<float>{11, 12, 3}));
  const std::vector<std::size_t> none = {0};
  EXPECT_TRUE(mix_signals(signals, none).empty());
  // No bar has its vocal flag off, so there is nothing to count and the share is NaN.
  EXPECT_TRUE(std::isnan(share_playing(4, {true, true, true, true}, {true, false, true, false}, false)));
  EXPECT_EQ(share_playing(4, {true, true, false, false}, {true, false, true, false}, true), 0.5);
  const auto audio = roles_sound(3, 0, 3, 440, 0.0F);
  const std::vector<Part> parts = {roles_part(audio, "keys", "Keys"), roles_part(audio, "fx", "FX"),
                                   roles_part(audio, "vocal", "Vox"), roles_part(audio, "pads", "Pads")};
  EXPECT_EQ(melodic_stems(parts), (std::vector<std::size_t>{0, 3}));
  // Three bars are one under the minimum, so even keys that play throughout give no finding.
  const auto roles = stem_roles(roles_song(3), parts, kRolesRate);
  EXPECT_TRUE(roles.lead_bars.empty());
  EXPECT_TRUE(roles.why.empty());
}

TEST(StemRoles, LeadLinesWhileTheVocalRests) {
  struct Case {
    std::size_t vocal_bars;  // the vocal sings in bars [0, vocal_bars) of 16
    std::size_t lead;        // lead bars found, 0 for none
  };
  // The keys play all 16 bars, so at most 8 may lead. The vocal rests in 4 bars, then in 8, which
  // is just allowed, then in 9, which is one too many and gives none.
  for (const auto& c : {Case{12, 4}, Case{8, 8}, Case{7, 0}}) {
    SCOPED_TRACE(c.vocal_bars);
    const auto keys = roles_sound(16, 0, 16, 440.0, 0.0F);
    const auto vocal = roles_sound(16, 0, c.vocal_bars, 330.0, 0.0F);
    const std::vector<Part> parts = {roles_part(keys, "keys", "Keys"), roles_part(vocal, "vocal", "Vox")};
    const auto roles = stem_roles(roles_song(16), parts, kRolesRate);
    if (c.lead == 0) {
      EXPECT_TRUE(roles.lead_bars.empty());
      continue;
    }
    ASSERT_EQ(roles.lead_bars.size(), 1U);
    EXPECT_EQ(roles.lead_bars[0].first, 0U);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(roles.lead_bars[0].second, true)), c.lead);
    // The keys also play in the bars without the vocal, so the vocal-like search adds no second
    // sentence.
    ASSERT_EQ(roles.why.size(), 1U);
    EXPECT_EQ(roles.why[0], (std::pair<std::string, std::string>{
                                "Keys", "plays a lead line in " + std::to_string(c.lead) +
                                            " bars (while the vocal rests): out of the Underscore there"}));
  }
}

TEST(StemRoles, AVocalReturnIsVocalLike) {
  const auto vocal = roles_sound(16, 0, 12, 330.0, 0.05F);
  const auto drums = roles_sound(16, 0, 16, 60.0, 0.2F);
  const std::vector<Part> parts = {roles_part(drums, "drums", "Drums"), roles_part(vocal, "vocal", "Vox"),
                                   roles_part(vocal, "fx", "Vox reverb")};
  const auto roles = stem_roles(roles_song(16), parts, kRolesRate);
  // The reverb part uses the vocal's own samples: it plays in the 12 vocal bars and in none of the
  // other 4, and its shapes correlate at 1. The drums are skipped by role, which leaves index 2
  // alone.
  EXPECT_EQ(roles.vocal_like, std::vector<std::uint64_t>{2});
  ASSERT_EQ(roles.why.size(), 1U);
  EXPECT_EQ(roles.why[0].first, "Vox reverb");
  EXPECT_EQ(
      roles.why[0].second,
      "plays only while the vocal sings and sounds like it (shape 1.00): a vocal return or double, out of "
      "Instrumental and Underscore");
  // With fewer than 4 bars without the vocal there is no finding.
  const auto always = roles_sound(16, 0, 13, 330.0, 0.05F);
  const std::vector<Part> busy = {roles_part(always, "vocal", "Vox"), roles_part(always, "fx", "Vox reverb")};
  EXPECT_TRUE(stem_roles(roles_song(16), busy, kRolesRate).vocal_like.empty());
}

}  // namespace
}  // namespace quor_core::cutdown::render
