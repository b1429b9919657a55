#include "quor-core/structure/structure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/analysis/onnx.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/bar_colour.hpp"
#include "quor-core/structure/sections.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kMapNaN = std::numeric_limits<double>::quiet_NaN();

// Every list of the map that has one entry per bar, with n bars.
void map_expect_shape(const StructureMap& map) {
  ASSERT_GE(map.bars.size(), 2U);
  const std::size_t n = map.bars.size() - 1;
  EXPECT_EQ(map.bar_db.size(), n);
  EXPECT_EQ(map.lead_bar.size(), n);
  EXPECT_EQ(map.vocal_rep.size(), n);
  EXPECT_EQ(map.fill.size(), n);
  EXPECT_EQ(map.fill_busy.size(), n);
  EXPECT_EQ(map.chroma.size(), n);
  EXPECT_EQ(map.timbre.size(), n);
  EXPECT_EQ(map.bar_key.size(), n);
  EXPECT_EQ(map.active.size(), n);
  EXPECT_EQ(map.group_db.size(), n);
  EXPECT_EQ(map.stem_active.size(), n);
  EXPECT_EQ(map.lead_across.size(), n + 1);
  EXPECT_EQ(map.similarity.size(), n * n);
  ASSERT_FALSE(map.sections.empty());
  EXPECT_EQ(map.sections.front().start, 0U);
  EXPECT_EQ(map.sections.back().end, n);
  for (std::size_t i = 0; i + 1 < map.sections.size(); ++i) {
    EXPECT_EQ(map.sections[i].end, map.sections[i + 1].start);
    EXPECT_LT(map.sections[i].start, map.sections[i].end);
  }
  EXPECT_EQ(map.arc.size(), map.sections.size());
  EXPECT_TRUE(map.phrase == 4 || map.phrase == 8 || map.phrase == 16);
}

// An outline of 16 two-second bars made by hand, as the earlier stages leave it: two groups,
// chroma of a C chord for bars 0..7 and an F chord for 8..15.
Outline map_outline() {
  Outline outline;
  StructureMap& map = outline.map;
  map.duration = 32.0;
  map.music = {0.0, 31.0};
  for (std::size_t b = 0; b <= 16; ++b) map.bars.push_back(2.0 * static_cast<double>(b));
  map.groups = {"drums", "keys"};
  for (std::size_t b = 0; b < 16; ++b) {
    map.bar_db.push_back(-10.0);
    map.lead_bar.push_back(0.0);
    map.active.push_back({1, 1});
    map.group_db.push_back({-12.0, -14.0});
    map.stem_active.push_back({1, 1});
    std::vector<double> c(12, 0.0);
    for (std::size_t p : b < 8 ? std::vector<std::size_t>{0, 4, 7} : std::vector<std::size_t>{5, 9, 0})
      c[p] = 0.5773;
    map.chroma.push_back(c);
    map.timbre.emplace_back(13, b < 8 ? 0.5 : -0.5);
    map.fill_busy.push_back(b == 7 ? 2 : (b == 4 ? 2 : 0));
  }
  map.lead_across.assign(17, false);
  outline.levels.assign(1601, -10.0);
  for (std::size_t f = 1590; f < 1601; ++f) outline.levels[f] = -120.0;
  outline.peak_db = -10.0;
  return outline;
}

TrackAudio map_track() {
  TrackAudio track;
  track.song = "Night Drive";
  StemAudio drums;
  drums.name = "Drums";
  drums.group = "drums";
  drums.path = "/songs/Night Drive/Drums \xFF.wav";
  StemAudio keys;
  keys.name = "Keys";
  keys.group = "keys";
  keys.path = "/songs/Night Drive/Keys.wav";
  track.stems = {drums, keys};
  return track;
}

TEST(StructureMapAssembly, StagesFillTheMapAndRoundWhatItStores) {
  Outline outline = map_outline();
  outline.map.bar_db[0] = -6.125;
  outline.map.bar_db[1] = -6.375;
  outline.map.lead_bar[2] = kMapNaN;
  outline.map.chroma[3][0] = 0.12345;
  PartLevels parts;
  parts.groups = outline.map.groups;
  parts.group_levels.assign(2, std::vector<double>(1601, -12.0));
  parts.group_active.assign(2, std::vector<bool>(1601, true));
  const TrackAudio track = map_track();
  internal::finish_map(outline, track, parts);
  const StructureMap& map = outline.map;
  map_expect_shape(map);

  EXPECT_EQ(map.bar_db[0], -6.12);
  EXPECT_EQ(map.bar_db[1], -6.38);
  EXPECT_TRUE(std::isnan(map.lead_bar[2]));
  EXPECT_EQ(map.chroma[3][0], 0.123);
  EXPECT_EQ(map.id, "Night Drive");
  ASSERT_EQ(map.stems.size(), 2U);
  EXPECT_EQ(map.stems[0], (StemInfo{.name = "Drums", .group = "drums", .file = "Drums \xEF\xBF\xBD.wav"}));
  EXPECT_EQ(map.stems[1].file, "Keys.wav");

  // The chord change at bar 8 is the one cut; the two halves are different parts.
  ASSERT_EQ(map.sections.size(), 2U);
  EXPECT_EQ(map.sections[0].end, 8U);
  EXPECT_EQ(map.sections[0].label, "A");
  EXPECT_EQ(map.sections[1].label, "B");
  EXPECT_EQ(map.sections[0].groups, (std::vector<std::string>{"drums", "keys"}));
  ASSERT_TRUE(map.hook);
  // No vocal stem: no repetition anywhere.
  EXPECT_EQ(map.vocal_rep, std::vector<std::uint32_t>(16, 0));
  for (const auto& s : map.sections) EXPECT_EQ(s.vocal_rep, 0.0);
  // The fill in bar 7 leads into the second section; the one in bar 4 sits inside a phrase.
  EXPECT_EQ(map.fill[7], 2);
  EXPECT_EQ(map.fill[4], 0);
  // Sections of eight bars take one key each.
  EXPECT_EQ(map.bar_key[0], map.bar_key[7]);
  EXPECT_EQ(map.bar_key[8], map.bar_key[15]);
  EXPECT_EQ(map.ending.kind, "stops dead");

  // The bar with no frames is written as null; a map read back has no similarity table.
  const auto text = json::write(map);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"lead_bar\":[0.0,0.0,null,"), std::string::npos) << *text;
  const auto back = json::read_text<StructureMap>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->similarity.empty());
  EXPECT_EQ(back->sections, map.sections);
  EXPECT_EQ(back->hook, map.hook);
  EXPECT_EQ(back->ending, map.ending);
}

// Bar chroma of a song playing I-V-vi-IV in one key after another: `keys` holds (tonic, bars)
// stretches, or (tonic + 12, bars) for the relative minor's i-iv-v-i. Each chord weighs its root,
// third and fifth, with a little of every other note, minus the smallest bin and unit length.
std::vector<std::vector<double>> key_chroma(const std::vector<std::pair<std::size_t, std::size_t>>& keys) {
  std::vector<std::vector<double>> out;
  for (const auto& [key, bars] : keys) {
    const bool minor = key >= 12;
    const std::size_t tonic = key % 12;
    // Root and whether the chord is minor, four chords a cycle.
    const std::array<std::pair<std::size_t, bool>, 4> chords =
        minor ? std::array<std::pair<std::size_t, bool>, 4>{{{0, true}, {5, true}, {7, true}, {0, true}}}
              : std::array<std::pair<std::size_t, bool>, 4>{{{0, false}, {7, false}, {9, true}, {5, false}}};
    for (std::size_t b = 0; b < bars; ++b) {
      const auto [root, small] = chords[out.size() % 4];
      std::vector<double> c(12, 0.1);
      c[(tonic + root) % 12] += 1.0;
      c[(tonic + root + (small ? 3 : 4)) % 12] += 0.8;
      c[(tonic + root + 7) % 12] += 0.9;
      const double low = *std::min_element(c.begin(), c.end());
      double length = 0;
      for (double& v : c) {
        v -= low;
        length += v * v;
      }
      for (double& v : c) v /= std::sqrt(length);
      out.push_back(std::move(c));
    }
  }
  return out;
}

// A key change is found where the song moves to a scale two or more steps away and stays there;
// parts that lean on the relative minor or on the fourth, and short excursions, are no change.
TEST(StructureKeys, KeyChangesAreWhereTheScaleMoves) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> keys;
    std::vector<std::size_t> changes;
  };
  const std::vector<Case> cases = {
      {"F to G", {{5, 20}, {7, 16}}, {20}},
      {"the last chorus a step up", {{0, 24}, {2, 8}}, {24}},
      {"off the four-bar grid, three steps", {{0, 18}, {3, 16}}, {18}},
      {"two changes", {{0, 16}, {2, 16}, {4, 16}}, {16, 32}},
      {"one key", {{0, 32}}, {}},
      {"verses and choruses in the relative minor", {{0, 8}, {21, 8}, {0, 8}, {21, 8}}, {}},
      {"choruses on the fourth", {{0, 8}, {5, 8}, {0, 8}, {5, 8}}, {}},
      {"a three-bar excursion", {{0, 16}, {4, 3}, {0, 13}}, {}},
      {"too short to hold a key", {{0, 4}, {2, 3}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::key_changes(key_chroma(c.keys)), c.changes);
  }
}

// An outline of bars with the chroma given, two groups playing throughout at one level and one
// timbre: only the harmony tells the parts apart.
Outline key_outline(std::vector<std::vector<double>> chroma, const std::vector<bool>& drums) {
  Outline outline;
  StructureMap& map = outline.map;
  const std::size_t n = chroma.size();
  map.duration = 2.0 * static_cast<double>(n);
  map.music = {0.0, map.duration - 1.0};
  for (std::size_t b = 0; b <= n; ++b) map.bars.push_back(2.0 * static_cast<double>(b));
  map.groups = {"drums", "keys"};
  for (std::size_t b = 0; b < n; ++b) {
    map.bar_db.push_back(-10.0);
    map.lead_bar.push_back(0.0);
    const bool beat = b < drums.size() && drums[b];
    map.active.push_back({static_cast<std::uint8_t>(beat ? 1 : 0), 1});
    map.group_db.push_back({beat ? -12.0 : -120.0, -14.0});
    map.stem_active.push_back({static_cast<std::uint8_t>(beat ? 1 : 0), 1});
    map.timbre.emplace_back(13, beat ? 0.5 : -0.5);
    map.fill_busy.push_back(0);
  }
  map.chroma = std::move(chroma);
  map.key = internal::key_name(map.chroma);  // as the colour stage names it, from all the bars
  map.lead_across.assign(n + 1, false);
  outline.levels.assign(100 * n + 1, -10.0);
  outline.peak_db = -10.0;
  return outline;
}

StructureMap key_map(const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                     std::vector<bool> drums = {}) {
  Outline outline = key_outline(key_chroma(keys), drums);
  PartLevels parts;
  parts.groups = outline.map.groups;
  parts.group_levels.assign(2, std::vector<double>(outline.levels.size(), -12.0));
  parts.group_active.assign(2, std::vector<bool>(outline.levels.size(), true));
  internal::finish_map(outline, map_track(), parts);
  return outline.map;
}

// A song that changes key is cut there and takes the key it holds longest, not a blend of its
// keys; a chorus that comes round again a step up is its own section with the chorus's label.
TEST(StructureKeys, AKeyChangeIsABoundaryAndTheSongTakesTheKeyItHoldsLongest) {
  // Summed over the whole song, F and G blend into a key that is neither.
  EXPECT_EQ(internal::key_name(key_chroma({{5, 20}, {7, 16}})), "C major");
  const StructureMap f_to_g = key_map({{5, 20}, {7, 16}});
  map_expect_shape(f_to_g);
  EXPECT_EQ(f_to_g.key, "F major");
  EXPECT_TRUE(std::ranges::any_of(f_to_g.sections, [](const Section& s) { return s.start == 20; }));
  EXPECT_EQ(f_to_g.bar_key[19], (std::pair<std::uint64_t, std::string>{5, "major"}));
  EXPECT_EQ(f_to_g.bar_key[20], (std::pair<std::uint64_t, std::string>{7, "major"}));

  const StructureMap g_longer = key_map({{5, 12}, {7, 24}});
  EXPECT_EQ(g_longer.key, "G major");

  // Verses without drums and choruses with them, the last chorus again a step up: the drums
  // mark every other boundary far more strongly than the harmony marks the key change.
  std::vector<bool> drums;
  for (std::size_t b = 0; b < 40; ++b) drums.push_back(b >= 32 || (b / 8) % 2 == 1);
  const StructureMap step_up = key_map({{0, 32}, {2, 8}}, drums);
  map_expect_shape(step_up);
  EXPECT_EQ(step_up.key, "C major");
  ASSERT_GE(step_up.sections.size(), 2U);
  const Section& last = step_up.sections.back();
  EXPECT_EQ(last.start, 32U);
  EXPECT_EQ(last.label, step_up.sections[step_up.sections.size() - 2].label);

  // The same song without the change keeps the key of the whole.
  EXPECT_EQ(key_map({{5, 36}}).key, "F major");
}

// A band at 120 beats a minute in bars of four: drum clicks on every beat, bass and keys playing
// a C chord in parts "A" and an F chord in parts "B", eight bars each, A B A B.
std::vector<float> map_tone(double seconds, const std::vector<std::pair<double, std::vector<double>>>& parts,
                            bool drums) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 22050.0), 0.0F);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    if (drums) {
      const double beat = std::fmod(t, 0.5);
      seed = seed * 1664525U + 1013904223U;
      const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      const double accent = std::fmod(t, 2.0) < 0.5 ? 1.0 : 0.5;
      out[i] = static_cast<float>(accent * 0.6 * noise * std::exp(-beat * 40.0));
      continue;
    }
    double v = 0;
    for (const auto& [until, freqs] : parts) {
      if (t < until) {
        for (double f : freqs) v += 0.15 * std::sin(2.0 * std::numbers::pi * f * t);
        break;
      }
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

TEST(StructureWith, SynthesisedBandGivesSectionsHookAndEnding) {
  if (beats::status() != onnx::kLoaded && beats::status() != onnx::kCouldntLoad)
    beats::set_model_path(tools::source_dir() / "models/beats.onnx");
  if (beats::model() == nullptr) GTEST_SKIP() << "the beat model is not available in this process";

  const std::vector<double> c_chord = {261.63, 329.63, 392.0};
  const std::vector<double> f_chord = {349.23, 440.0, 523.25};
  const std::vector<std::pair<double, std::vector<double>>> keys = {
      {16.0, c_chord}, {32.0, f_chord}, {48.0, c_chord}, {64.0, f_chord}};
  const std::vector<std::pair<double, std::vector<double>>> bass = {
      {16.0, {65.41}}, {32.0, {87.31}}, {48.0, {65.41}}, {64.0, {87.31}}};
  TrackAudio track;
  track.song = "band";
  track.rate = 22050;
  for (const auto& [name, group, mono] : {std::tuple{"Drums", "drums", map_tone(64.0, {}, true)},
                                          std::tuple{"Bass", "bass", map_tone(64.0, bass, false)},
                                          std::tuple{"Keys", "keys", map_tone(64.0, keys, false)}}) {
    StemAudio stem;
    stem.name = name;
    stem.group = group;
    stem.path = std::string(name) + ".wav";
    stem.mono = mono;
    track.stems.push_back(std::move(stem));
  }
  const auto map = structure_with(track, std::nullopt);
  ASSERT_TRUE(map) << map.error().display();
  map_expect_shape(*map);
  EXPECT_TRUE(map->grid);
  EXPECT_EQ(map->meter, 4U);
  EXPECT_NEAR(map->tempo.value_or(0), 120.0, 120.0 * 0.04);
  std::vector<std::string> labels;
  for (const auto& s : map->sections) labels.push_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "A", "B"}));
  ASSERT_TRUE(map->hook);
  EXPECT_EQ(map->hook->repeats, 2U);
  EXPECT_NE(map->ending.kind, "fades out");
  EXPECT_EQ(map->stems.size(), 3U);

  // Too short to analyse: the outline's error comes through.
  TrackAudio brief = track;
  for (auto& stem : brief.stems) stem.mono.resize(22050);
  EXPECT_FALSE(structure_with(brief, std::nullopt));
}

}  // namespace
}  // namespace quor_core::arrange
