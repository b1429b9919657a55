#include "quor-core/cutdown/render/prepare.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::render {
namespace {

constexpr std::uint32_t kPrepRate = 1000;

arrange::StructureMap prep_song() {
  arrange::StructureMap m;
  for (int i = 0; i <= 4; ++i) m.bars.push_back(1.0 * i);  // four one-second bars
  return m;
}

std::vector<float> prep_level(std::size_t frames, float v) { return std::vector<float>(2 * frames, v); }

Part prep_part(std::span<const float> audio, const char* role) {
  Part p;
  p.audio = audio;
  p.role = role;
  return p;
}

std::vector<std::string> prep_live(const MakeTrack& t) {
  std::vector<std::string> out;
  for (const auto& l : t.live) out.push_back(l.name);
  return out;
}

TEST(PrepareTrack, MixTypesKeepTheirParts) {
  const auto song = prep_song();
  const auto drums = prep_level(4000, 0.1F);
  const auto keys = prep_level(4000, 0.2F);
  const auto vocal = prep_level(4000, 0.4F);
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::vector<std::uint64_t> vocal_like;
    std::vector<std::size_t> kept;  // per mix type
    std::vector<bool> same;
    std::vector<std::string> live;
  };
  const std::vector<Case> cases = {
      {"no vocal, fx or lead",
       {prep_part(drums, "drums"), prep_part(keys, "keys")},
       {},
       {2, 2, 2},
       {false, true, true},
       {"full"}},
      {"a vocal part",
       {prep_part(drums, "drums"), prep_part(keys, "keys"), prep_part(vocal, "vocal")},
       {},
       {3, 2, 2},
       {false, false, false},
       {"full", "instrumental", "underscore"}},
      {"keys that sound like a voice",
       {prep_part(drums, "drums"), prep_part(keys, "keys")},
       {1},
       {2, 1, 1},
       {false, false, false},
       {"full", "instrumental", "underscore"}},
      {"fx and lead leave only the underscore",
       {prep_part(drums, "drums"), prep_part(keys, "lead"), prep_part(vocal, "fx")},
       {},
       {3, 3, 1},
       {false, true, false},
       {"full", "underscore"}},
      {"no parts", {}, {}, {0, 0, 0}, {false, true, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arrange::Roles roles;
    roles.vocal_like = c.vocal_like;
    const auto prepared = prepare_track(song, c.parts, kPrepRate, roles);
    ASSERT_EQ(prepared.stems.size(), 3U);
    for (std::size_t m = 0; m < 3; ++m) {
      EXPECT_EQ(prepared.stems[m].first, kMixTypes[m]);
      EXPECT_EQ(prepared.stems[m].second.size(), c.kept[m]) << kMixTypes[m];
      EXPECT_EQ(prepared.same_as_full[m].second, c.same[m]) << kMixTypes[m];
    }
    const auto track = make_track(prepared, c.parts);
    EXPECT_EQ(prep_live(track), c.live);
    // Only the full mix's stems are delivered: the other mix types render their mix alone.
    for (const auto& l : track.live) EXPECT_EQ(l.keep_stems, l.name == "full") << l.name;
  }
}

TEST(PrepareTrack, MixesSumTheKeptParts) {
  const auto song = prep_song();
  const auto drums = prep_level(4000, 0.1F);
  const auto shorter = prep_level(1000, 0.2F);
  const std::vector<Part> parts = {prep_part(drums, "drums"), prep_part(shorter, "keys")};
  const auto prepared = prepare_track(song, parts, kPrepRate, {});
  ASSERT_FALSE(prepared.mixes.empty());
  const auto mix = prepared.mixes[0].second->samples();
  ASSERT_EQ(mix.size(), 8000U);
  EXPECT_FLOAT_EQ(mix[0], 0.3F);
  EXPECT_FLOAT_EQ(mix[2 * 1500], 0.1F);
}

// Each mix holds, bit for bit, its parts added in turn to silence: across the blocks it is summed
// in, where a later part ends inside one, and for zeros of either sign.
TEST(PrepareTrack, MixesAreThePartsAddedInTurnToTheBit) {
  const auto song = prep_song();
  std::vector<std::vector<float>> audio(3);
  for (std::size_t k = 0; k < audio.size(); ++k) {
    const std::size_t frames = k == 1 ? 2100 : 5000;
    for (std::size_t i = 0; i < 2 * frames; ++i) {
      const float v = i % 7 == 0 ? -0.0F : 0.1F * static_cast<float>(std::sin(0.37 * (i + 11 * k)));
      audio[k].push_back(v);
    }
  }
  const std::vector<Part> parts = {prep_part(audio[0], "drums"), prep_part(audio[1], "keys"),
                                   prep_part(audio[2], "vocal")};
  const auto prepared = prepare_track(song, parts, kPrepRate, {});
  for (const auto& [name, lazy] : prepared.mixes) {
    const auto mix = lazy->samples();
    std::vector<float> added;
    const std::size_t parts_in = name == "full" ? 3 : 2;  // the others leave out the vocal
    for (std::size_t k = 0; k < parts_in; ++k) add_to_mix(added, audio[k], k == 0);
    ASSERT_EQ(mix.size(), added.size()) << name;
    for (std::size_t i = 0; i < mix.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(mix[i]), std::bit_cast<std::uint32_t>(added[i]))
          << name << " " << i;
    }
  }
}

// A stretch asked for alone holds what the whole mix holds there, what was not asked for reads as
// silence until it is, and asking for the rest afterwards gives the whole mix bit for bit.
TEST(PrepareTrack, AMixSummedByStretchesIsTheWholeMix) {
  std::vector<std::vector<float>> audio(2);
  for (std::size_t k = 0; k < audio.size(); ++k) {
    for (std::size_t i = 0; i < 2 * 20000; ++i) audio[k].push_back(0.1F * std::sin(0.01F * (i + 3 * k)));
  }
  const std::vector<std::span<const float>> parts = {audio[0], audio[1]};
  LazyMix whole(parts, 2 * 20000);
  LazyMix stretches(parts, 2 * 20000);
  const auto all = whole.samples();
  const auto some = stretches.summed_over(2 * 9000, 2 * 9100);
  ASSERT_EQ(some.size(), all.size());
  for (std::size_t i = 2 * 9000; i < 2 * 9100; ++i) ASSERT_EQ(some[i], all[i]) << i;
  EXPECT_EQ(some[2 * 19000], 0.0F);
  EXPECT_NE(all[2 * 19000], 0.0F);
  const auto rest = stretches.samples();
  for (std::size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(rest[i]), std::bit_cast<std::uint32_t>(all[i])) << i;
  EXPECT_TRUE(LazyMix({}, 0).samples().empty());
}

TEST(PrepareTrack, UnderscoreMutesLeadBarsWithRamps) {
  const auto song = prep_song();
  const auto keys = prep_level(4000, 1.0F);
  const std::vector<Part> parts = {prep_part(keys, "keys")};
  arrange::Roles roles;
  roles.lead_bars = {{0, {false, true, false, false}}};
  const auto kept = masked_stems(song, parts, kPrepRate, roles, "underscore");
  ASSERT_EQ(kept.size(), 1U);
  ASSERT_TRUE(kept[0].own.has_value());
  const auto& own = *kept[0].own;
  // h = 15 frames at 1 kHz: full level until 985, silent from 1015 to 1984, back by 2015.
  EXPECT_EQ(own[2 * 900], 1.0F);
  EXPECT_GT(own[2 * 990], 0.0F);
  EXPECT_LT(own[2 * 990], 1.0F);
  EXPECT_EQ(own[2 * 1500], 0.0F);
  EXPECT_EQ(own[2 * 2100], 1.0F);
  // A run from the first frame has no change point before it: silent from the start.
  roles.lead_bars = {{0, {true, false, false, false}}};
  const auto from_start = masked_stems(song, parts, kPrepRate, roles, "underscore");
  EXPECT_EQ((*from_start[0].own)[0], 0.0F);
  // Flags all false, or a part the underscore drops anyway: nothing is muted.
  roles.lead_bars = {{0, {false, false, false, false}}};
  EXPECT_FALSE(masked_stems(song, parts, kPrepRate, roles, "underscore")[0].own.has_value());
  EXPECT_TRUE(masked_stems(song, parts, kPrepRate, roles, "vocals").empty());
}

}  // namespace
}  // namespace quor_core::cutdown::render
