/*
 * Checks the track cache from its small helpers up to whole analyses. A record or map known to be
 * good is copied, spoilt in one respect and expected to be refused, which shows that each check
 * works by itself. `CacheTestSong` then runs `analyse_cached` on real WAV files with a fake
 * analyser that counts its runs, so a hit and a miss can be told apart by the count. The last
 * tests use the real structure analysis on synthesised stems and are skipped when the beat model
 * is absent.
 */
#include "quor-core/cutdown/deliver/cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/stem_audio.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Records and calls both use this stamp, so the build check passes unless a case changes it.
constexpr std::string_view kCacheTestBuild = "0.1.0+0123456789abcdef0123456789abcdef01234567";

// A map that agrees with itself: `b` bars, two part groups, `parts` stems, one section pair and a
// hook on the second section.
arrange::StructureMap cache_test_map(std::size_t b, std::size_t parts) {
  // `b` must be at least 2: with one bar, b / 2 is 0 and the first section would be empty.
  arrange::StructureMap m;
  m.id = "song";
  m.duration = 2.0 * static_cast<double>(b);
  // b bars need b + 1 lines. With b = 4 they stand at 0, 2, 4, 6 and 8 s, and the last one meets
  // the duration of 8 s.
  for (std::size_t i = 0; i <= b; ++i) m.bars.push_back(2.0 * static_cast<double>(i));
  m.groups = {"drums", "bass"};
  m.bar_db.assign(b, -12.0);
  m.active.assign(b, {1, 1});
  m.group_db.assign(b, {-14.0, -15.0});
  // One flag per stem in each bar, whereas the two lists above have one value per part group.
  m.stem_active.assign(b, std::vector<std::uint8_t>(parts, 1));
  for (std::size_t i = 0; i < parts; ++i) m.stems.push_back({fmt::format("stem {}", i), "drums", ""});
  // One entry longer than the other lists, because it goes by bar lines and not by bars.
  m.lead_across.assign(b + 1, false);
  m.lead_bar.assign(b, 0.0);
  m.fill.assign(b, 0);
  m.fill_busy.assign(b, 0);
  m.chroma.assign(b, std::vector<double>(12, 0.25));
  // The width of 13 is free as far as `cached_fits` goes, which only asks that the rows agree. The
  // 12 of the chroma rows above is fixed.
  m.timbre.assign(b, std::vector<double>(13, 0.5));
  m.key = "A minor";
  for (std::size_t i = 0; i < b; ++i) m.bar_key.emplace_back(0, "A minor");
  m.vocal_rep.assign(b, 0);
  // The two sections meet at b / 2 and end at b, so they tile the bars: {0, 2} and {2, 4} for four
  // bars.
  m.sections = {{0, b / 2, "A", -12, 0, 0, {"drums"}}, {b / 2, b, "B", -10, 0, 0, {"drums"}}};
  // The hook's used section is 1, it is listed among its own sections, and its bars are exactly
  // those of that section, as `sections_tile` demands.
  m.hook = arrange::Hook{"B", {1}, 1, b / 2, b, 1, false, 0.5};
  // This kind of ending must come without a fade bar, hence the `nullopt`.
  m.ending = {"stops dead", "It stops.", std::nullopt, 1.0, b - 1, 0.5, 2.0 * static_cast<double>(b)};
  m.similarity.assign(b * b, 0.5F);
  return m;
}

// Mirrors what `analyse_cached` stores: the similarity table moves out of the map and into the
// record. `parts` must be at least 1, since the last part is marked as vocal-like.
Cached cache_test_record(std::size_t b, std::size_t parts) {
  Cached c;
  c.format = kCacheFormat;
  c.build = std::string(kCacheTestBuild);
  c.map = cache_test_map(b, parts);
  c.sim = c.map.similarity;
  c.map.similarity.clear();
  c.roles.lead_bars = {{0, std::vector<bool>(b, true)}};
  // The highest index that is still allowed, so the good record also tests the upper limit.
  c.roles.vocal_like = {parts - 1};
  return c;
}

TEST(CachedRecordFits, EveryIndexAndLengthIsCheckedSoABadFileIsAMissNotACrash) {
  struct Case {
    const char* what;
    std::function<void(Cached&)> spoil;
  };
  // With 4 bars and 2 parts, the spoilt values sit at or just past the limits where they can.
  // Intro and fade bars may be 4 and so are set to 5, a hit bar must be below 4 and is set to 4,
  // and part indexes are set to 2. The table that is not square has 20 values where 16 are needed.
  const std::vector<Case> cases = {
      {"other format", [](Cached& c) { c.format = 3; }},
      {"other build", [](Cached& c) { c.build = "0.1.0+ffff"; }},
      {"one bar line", [](Cached& c) { c.map.bars.resize(1); }},
      {"sim one short", [](Cached& c) { c.sim.pop_back(); }},
      {"sim not square", [](Cached& c) { c.sim.resize(4 * 5); }},
      {"hook section index past the sections",
       [](Cached& c) {
         // Index 0 is valid and 7 is not, which shows that the whole list is checked and not just
         // its first entry.
         c.map.hook->sections = {0, 7};
       }},
      {"hook use past the sections", [](Cached& c) { c.map.hook->use = 2; }},
      {"hook past the bars", [](Cached& c) { c.map.hook->end = 5; }},
      {"hook backwards", [](Cached& c) { c.map.hook->start = 3, c.map.hook->end = 2; }},
      {"section past the bars", [](Cached& c) { c.map.sections[1].end = 9; }},
      {"section backwards", [](Cached& c) { c.map.sections[0].start = 3; }},
      {"bar_db short", [](Cached& c) { c.map.bar_db.pop_back(); }},
      {"fill short", [](Cached& c) { c.map.fill.pop_back(); }},
      {"fill_busy short", [](Cached& c) { c.map.fill_busy.pop_back(); }},
      {"chroma short", [](Cached& c) { c.map.chroma.pop_back(); }},
      {"chroma row short", [](Cached& c) { c.map.chroma[2].pop_back(); }},
      {"timbre rows uneven", [](Cached& c) { c.map.timbre[1].pop_back(); }},
      {"active short", [](Cached& c) { c.map.active.pop_back(); }},
      {"active row short", [](Cached& c) { c.map.active[0] = {1}; }},
      {"group_db row short", [](Cached& c) { c.map.group_db[3].clear(); }},
      {"stem_active row short", [](Cached& c) { c.map.stem_active[1].pop_back(); }},
      {"bar_key short", [](Cached& c) { c.map.bar_key.pop_back(); }},
      {"lead_bar short", [](Cached& c) { c.map.lead_bar.pop_back(); }},
      {"vocal_rep short", [](Cached& c) { c.map.vocal_rep.pop_back(); }},
      {"lead_across short", [](Cached& c) { c.map.lead_across.pop_back(); }},
      {"stems other than the parts", [](Cached& c) { c.map.stems.pop_back(); }},
      {"vocal-like part past the parts", [](Cached& c) { c.roles.vocal_like = {2}; }},
      {"lead part past the parts", [](Cached& c) { c.roles.lead_bars[0].first = 2; }},
      {"lead bars short", [](Cached& c) { c.roles.lead_bars[0].second.pop_back(); }},
      {"intro past the bars", [](Cached& c) { c.map.intro_bar = 5; }},
      {"fade bar past the bars", [](Cached& c) { c.map.ending.fade_bar = 5; }},
      {"hit bar past the last bar", [](Cached& c) { c.map.ending.hit_bar = 4; }},
      {"bar lines backwards", [](Cached& c) { std::ranges::reverse(c.map.bars); }},
      {"a bar line out of order", [](Cached& c) { c.map.bars[2] = c.map.bars[1] - 0.5; }},
      {"a bar line not a number", [](Cached& c) { c.map.bars[3] = std::nan(""); }},
  };
  const Cached good = cache_test_record(4, 2);
  // The untouched record has to pass first, or the refusals below would prove nothing about the
  // spoilt field.
  ASSERT_TRUE(cached_fits(good, kCacheTestBuild, 2));
  // The same record is refused for a track of three parts, so the count given by the caller
  // matters as well.
  EXPECT_FALSE(cached_fits(good, kCacheTestBuild, 3)) << "other part count";
  for (const Case& c : cases) {
    // A fresh copy each time keeps one case's damage out of the next.
    Cached spoilt = good;
    c.spoil(spoilt);
    EXPECT_FALSE(cached_fits(spoilt, kCacheTestBuild, 2)) << c.what;
    // The same through the file's own reader: read back, it is still a miss.
    const auto back = json::read_text<Cached>(json::write(spoilt).value());
    // The reader may refuse the text itself, which is a miss too. The fit is therefore checked
    // only when something was read.
    if (back) {
      EXPECT_FALSE(cached_fits(*back, kCacheTestBuild, 2)) << c.what << " (read back)";
    }
  }
}

// What a hand-edited or damaged file can hold that still reads and has every length right, but
// that no analysis makes: each is a miss.
TEST(CachedRecordFits, AMapNoAnalysisCouldMakeIsRefused) {
  struct Case {
    const char* what;
    std::function<void(arrange::StructureMap&)> spoil;
  };
  // Each case starts from a map of four 2 s bars in a file of 8 s. Several spoilt values are valid
  // by themselves and wrong only beside the rest: the hook's `use` of 0 is a real section, but the
  // hook lists only section 1.
  const std::vector<Case> cases = {
      {"no length", [](arrange::StructureMap& m) { m.duration = 0; }},
      {"length not a number", [](arrange::StructureMap& m) { m.duration = std::nan(""); }},
      {"music backwards",
       [](arrange::StructureMap& m) {
         // Both ends lie inside the 8 s, so only their order is wrong.
         m.music = {5, 1};
       }},
      {"music before the file",
       [](arrange::StructureMap& m) {
         // The value is finite, so it is the lower bound of 0 that refuses it and not a test for
         // numbers.
         m.music = {-1e308, 1};
       }},
      {"music past the file",
       [](arrange::StructureMap& m) {
         // Finite again, and refused because it is past the duration of 8 s.
         m.music = {0, 1e308};
       }},
      {"tempo zero", [](arrange::StructureMap& m) { m.tempo = 0.0; }},
      {"tempo below zero", [](arrange::StructureMap& m) { m.tempo = -5.0; }},
      {"tempo infinite", [](arrange::StructureMap& m) { m.tempo = HUGE_VAL; }},
      {"meter zero", [](arrange::StructureMap& m) { m.meter = 0; }},
      {"bars wholly before the file",
       [](arrange::StructureMap& m) {
         // The lines become -10 to -2. The first bar then ends at -8, which is not after the start
         // of the file.
         for (double& t : m.bars) t -= 10;
       }},
      {"a last bar longer than the file", [](arrange::StructureMap& m) { m.bars.back() = 1e308; }},
      {"bars starting past the file",
       [](arrange::StructureMap& m) {
         // The first bar now ends at 102 and passes that test, but the last bar starts at 106,
         // past the 8 s of the file.
         for (double& t : m.bars) t += 100;
       }},
      {"no sections", [](arrange::StructureMap& m) { m.sections.clear(); }},
      {"sections overlap", [](arrange::StructureMap& m) { m.sections[1].start = 1; }},
      {"sections leave a gap", [](arrange::StructureMap& m) { m.sections[1].start = 3; }},
      {"sections stop short of the last bar", [](arrange::StructureMap& m) { m.sections[1].end = 3; }},
      {"sections start after the first bar", [](arrange::StructureMap& m) { m.sections[0].start = 1; }},
      {"an empty section",
       [](arrange::StructureMap& m) {
         // It starts where the section before it ends and still closes on bar 4, so the rule that
         // a start must be below its end is what catches it.
         m.sections.push_back({4, 4, "C", -9, 0, 0, {}});
       }},
      {"hook bars not its section", [](arrange::StructureMap& m) { m.hook->start = m.hook->end = 4; }},
      {"hook used section not among its own", [](arrange::StructureMap& m) { m.hook->use = 0; }},
      {"ending of no known kind", [](arrange::StructureMap& m) { m.ending.kind = "explodes"; }},
      {"a fade without its bar",
       [](arrange::StructureMap& m) {
         // The kind alone changes the verdict: without a fade bar the map was right for "stops
         // dead" and is wrong for a fade.
         m.ending.kind = "fades out";
         m.ending.fade_bar.reset();
       }},
      {"a fade bar on a cold ending", [](arrange::StructureMap& m) { m.ending.fade_bar = 1; }},
  };
  arrange::StructureMap good = cache_test_map(4, 2);
  // Music, tempo and meter are set here because `cache_test_map` leaves them alone, and the good
  // map should pass those checks with real values.
  good.music = {0.5, 7.5};
  good.tempo = 120.0;
  good.meter = 4;
  ASSERT_TRUE(analysis_could_make(good));
  // What an analysis does make: a grid that starts a hair before the file and closes past it, no
  // hook, and a fade.
  arrange::StructureMap edge = good;
  // Allowed because only the end of the first bar, at 2 s, has to lie after the start of the file.
  edge.bars.front() = -0.02;
  // The last bar runs from 6 to 9.5 s. It starts inside the 8 s and its 3.5 s are no longer than
  // the file, so closing past the end is accepted.
  edge.bars.back() = 9.5;
  edge.hook.reset();
  // A fade passes only with its bar, here bar 2.
  edge.ending = {"fades out", "fades out: cutdowns end on a button", 2, {}, {}, {}, {}};
  EXPECT_TRUE(analysis_could_make(edge));
  for (const Case& c : cases) {
    arrange::StructureMap spoilt = good;
    c.spoil(spoilt);
    EXPECT_FALSE(analysis_could_make(spoilt)) << c.what;
  }
}

// Small whole numbers are exact both as float and as double, so the rows can be compared for
// equality. Asking for no rows ignores the list and gives an empty result.
TEST(CachedRecordFits, SquareRowsAreTheFlatListRowByRow) {
  const std::vector<float> flat = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(square_rows(flat, 3), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_TRUE(square_rows(flat, 0).empty());
}

TEST(MemoryEstimate, CountsStemsAndTheLongestStatedLength) {
  using internal::StemFacts;
  // 11,520,000 frames at the stems' rate, and 5,292,000 at the analysis rate below.
  const std::uint64_t four_min_48k = 48000ull * 240;
  const std::uint64_t four_min_22k = 22050ull * 240;
  struct Case {
    const char* what;
    std::size_t kept;
    std::vector<StemFacts> opened;
    std::uint64_t want;
  };
  // Crossing from 12 to 13 stems makes the estimate smaller: 136 * 11,520,000 + 48 * 5,292,000 =
  // 1,820,736,000 bytes for 12, but 112 * 11,520,000 + 36 * 5,292,000 = 1,480,752,000 for 13. In
  // the case with two rates, the length comes from the second stem and the rate from the first, so
  // 2 s at 44,100 Hz make 88,200 frames.
  const std::vector<Case> cases = {
      {"12 stems count as 12", 12, std::vector<StemFacts>(12, {48000, 240.0}),
       (8 * 12 + 40) * four_min_48k + 4 * 12 * four_min_22k},
      {"13 stems count as 9", 13, std::vector<StemFacts>(13, {48000, 240.0}),
       (8 * 9 + 40) * four_min_48k + 4 * 9 * four_min_22k},
      {"a stem that did not open counts in p only",
       3,
       {{48000, 240.0}, {48000, 10.0}},
       (8 * 3 + 40) * four_min_48k + 4 * 3 * four_min_22k},
      {"unknown lengths count nothing", 2, {{48000, std::nullopt}, {48000, std::nullopt}}, 0},
      {"a length that is not a number counts nothing",
       2,
       {{48000, std::numeric_limits<double>::quiet_NaN()}, {48000, std::numeric_limits<double>::infinity()}},
       0},
      {"no stated rate is 48 kHz", 1, {{std::nullopt, 1.0}}, (8 + 40) * 48000ull + 4 * 22050ull},
      {"the first stem's rate", 2, {{44100, 1.0}, {96000, 2.0}}, (16 + 40) * 88200ull + 8 * 44100ull},
      {"nothing opened", 4, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::need_for(c.kept, c.opened), c.want) << c.what;
  // The frame counts are already clamped to the maximum, and the products and the sum must stay
  // there and not wrap to a small figure.
  EXPECT_EQ(internal::need_for(2, {{48000, 1e300}}), std::numeric_limits<std::uint64_t>::max());
}

TEST(MemoryEstimate, ReadsOnlyHeadersAndPassesOverWhatDoesNotOpen) {
  // Drums is the longer of the two readable stems, so its 2 s set the length and the 1 s of Bass
  // has no effect.
  temp_dir::TempDir dir("cutdown-memory");
  wav_fixture::write_wav(dir / "Drums.wav", {.rate = 8000, .channels = 1, .bits = 16},
                         wav_fixture::sine(8000, 1, 2.0, 100, 0.5));
  wav_fixture::write_wav(dir / "Bass.wav", {.rate = 8000, .channels = 1, .bits = 16},
                         wav_fixture::sine(8000, 1, 1.0, 50, 0.5));
  // Its name puts it among the kept stems although its bytes are not audio, so it adds to the stem
  // count but gives no length.
  dir.write("Keys.wav", "not audio at all");
  dir.write("Click.wav", "not audio either");
  arrange::SongFiles packed;
  packed.stems = {{dir / "Drums.wav", "Drums"},
                  {dir / "Bass.wav", "Bass"},
                  {dir / "Keys.wav", "Keys"},
                  {dir / "Click.wav", "Click"}};
  // p = 3 (the click is left out, the broken keys still count); 2 s at 8 kHz.
  EXPECT_EQ(memory_estimate(packed), (8 * 3 + 40) * 16000ull + 4 * 3 * 44100ull);
}

// Two short stems and a stand-in for the structure analysis that counts its runs and builds a map
// that fits the grouped track.
struct CacheTestSong {
  // Declared before `cache`, whose initialiser uses it. Members are built in the order they are
  // declared, so moving this below would read it too early.
  temp_dir::TempDir dir{"cutdown-cache"};
  arrange::SongFiles packed;
  fs::path cache = dir / "cache";
  int runs = 0;
  // Runs inside the fake analysis, after the count goes up. Tests replace it to set the stop flag
  // or to start a second analysis midway.
  std::function<void(const std::atomic<bool>&)> during = [](const std::atomic<bool>&) {};

  // Writes two mono stems of 1 s at 8,000 Hz. The cache folder is not made here, so the first run
  // also starts without one.
  CacheTestSong() {
    fs::create_directory(dir / "Song");
    for (const char* name : {"Drums", "Bass"}) {
      const fs::path p = dir / "Song" / (std::string(name) + ".wav");
      wav_fixture::write_wav(p, {.rate = 8000, .channels = 1, .bits = 16},
                             wav_fixture::sine(8000, 1, 1.0, 80, 0.5));
      packed.stems.emplace_back(p, name);
    }
    packed.song = "Song";
  }

  // The returned function holds `this`, so the song must outlive it and must not be moved while it
  // is in use.
  Analyser analyser() {
    return [this](const arrange::TrackAudio& track, const std::atomic<bool>& stop) -> Result<Fresh> {
      ++runs;
      during(stop);
      Fresh f;
      // Four bars whatever the audio holds, with as many stems as were grouped, which is what
      // `cached_fits` compares.
      f.map = cache_test_map(4, track.stems.size());
      for (std::size_t i = 0; i < track.stems.size(); ++i) f.map.stems[i].file = track.stems[i].path.string();
      // Index 1 is valid only because the song has two stems.
      f.roles.vocal_like = {1};
      return f;
    };
  }

  Result<Analysed> run(const std::atomic<bool>& stop) {
    return analyse_cached(packed, cache, kCacheTestBuild, stop, analyser());
  }

  // With the error code given, a folder that doesn't exist yields an empty list and no exception.
  // The names are sorted because a directory has no set order.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
};

TEST(AnalyseCached, WritesOnceAndReusesWhileTheStemsAreUnchanged) {
  CacheTestSong song;
  std::atomic<bool> stop{false};
  auto first = song.run(stop);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(song.runs, 1);
  // The format is written out as 4 here, so raising `kCacheFormat` makes this test fail until it
  // is looked at again.
  const std::string file = fmt::format("cutdown-{}.json", stems_digest(song.packed.stems, 4));
  EXPECT_EQ(song.cache_files(), std::vector<std::string>{file}) << "no temporary left behind";
  EXPECT_EQ(first->sim.size(), 4u);
  EXPECT_EQ(first->grouped.stems.size(), 2u);
  ASSERT_TRUE(first->roles);

  auto again = song.run(stop);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(song.runs, 1) << "a cache hit";
  // The whole map is compared, its similarity table included, so this also shows that
  // `from_cached` puts the table back.
  EXPECT_EQ(again->map, first->map);
  EXPECT_EQ(again->sim, first->sim);

  const fs::path bass = song.packed.stems[1].first;
  // The audio is the same and only the file's time moves by 5 s, which is enough to change the
  // key.
  fs::last_write_time(bass, fs::last_write_time(bass) + std::chrono::seconds(5));
  ASSERT_TRUE(song.run(stop));
  EXPECT_EQ(song.runs, 2) << "a touched stem misses";
  // The touched stem leads to a second file name, and the record under the first one is left in
  // place.
  EXPECT_EQ(song.cache_files().size(), 2u);
}

TEST(AnalyseCached, ACacheFileThatDoesNotFitIsAnalysedAfreshAndReplaced) {
  struct Case {
    const char* what;
    std::function<void(Cached&)> spoil;
  };
  // The cases cover both stages of refusal. A changed format or build and an impossible map are
  // turned away before the stems are grouped, while a short table or row is found only by
  // `cached_fits` once they are.
  const std::vector<Case> cases = {
      {"format 3", [](Cached& c) { c.format = 3; }},
      {"another build", [](Cached& c) { c.build = "0.0.9+abc"; }},
      {"hook section out of range",
       [](Cached& c) {
         // The hook's bars and used section stay right, so it takes the check of the section list
         // in `cached_fits` to refuse this.
         c.map.hook->sections = {0, 40};
       }},
      {"section past the bars", [](Cached& c) { c.map.sections.back().end = 99; }},
      {"sim one short", [](Cached& c) { c.sim.pop_back(); }},
      {"chroma row short", [](Cached& c) { c.map.chroma[0].resize(3); }},
      {"sections leave a bar out", [](Cached& c) { c.map.sections[0].end = 1; }},
      {"bar lines before the file",
       [](Cached& c) {
         // The lines keep their order and spacing, but the first bar now ends at -8, which
         // `lies_in_file` refuses.
         for (double& t : c.map.bars) t -= 10;
       }},
      {"a tempo below zero", [](Cached& c) { c.map.tempo = -5.0; }},
  };
  for (const Case& c : cases) {
    // A new song for each case gives it a folder and a run count of its own.
    CacheTestSong song;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(song.run(stop));
    const fs::path file = song.cache / fmt::format("cutdown-{}.json", stems_digest(song.packed.stems, 4));
    auto record = json::read_text<Cached>(read_back::text(file)).value();
    c.spoil(record);
    // The spoilt record goes back under the same name, since the stems and so the key haven't
    // changed. The path is made relative because `write` is called on the temporary folder.
    song.dir.write(file.lexically_relative(song.dir.path()), json::write(record).value());

    auto again = song.run(stop);
    ASSERT_TRUE(again) << c.what << ": " << again.error().display();
    // One run made the record and the second shows that the spoilt one was not used.
    EXPECT_EQ(song.runs, 2) << c.what;
    auto rewritten = json::read_text<Cached>(read_back::text(file));
    ASSERT_TRUE(rewritten) << c.what;
    EXPECT_TRUE(cached_fits(*rewritten, kCacheTestBuild, 2)) << c.what;
    // The new record has the same key as the spoilt one, so it takes its place and no second file
    // appears.
    EXPECT_EQ(song.cache_files().size(), 1u) << c.what;
  }
  CacheTestSong damaged;
  std::atomic<bool> stop{false};
  // No run has happened yet, so the cache folder has to be made by hand before the cut-off file is
  // put in it.
  fs::create_directories(damaged.cache);
  damaged.dir.write(fs::path("cache") / fmt::format("cutdown-{}.json", stems_digest(damaged.packed.stems, 4)),
                    "{\"format\":4,\"bui");
  EXPECT_TRUE(damaged.run(stop));
  // The broken text counts as a plain miss: one analysis and no error.
  EXPECT_EQ(damaged.runs, 1);
}

TEST(AnalyseCached, AStopLeavesNoCacheFile) {
  struct Case {
    const char* what;
    bool before;
  };
  for (const Case& c : {Case{"stop before the analysis", true}, Case{"stop during the analysis", false}}) {
    CacheTestSong song;
    std::atomic<bool> stop{c.before};
    // Matters only in the second case. In the first the flag is already set, and `analyse_cached`
    // returns after grouping without calling the analyser.
    song.during = [&stop](const std::atomic<bool>&) { stop.store(true); };
    auto out = song.run(stop);
    ASSERT_FALSE(out) << c.what;
    EXPECT_TRUE(out.error().is_cancelled()) << c.what;
    EXPECT_EQ(out.error().display(), "Stopped before finishing. Nothing was changed.");
    EXPECT_TRUE(song.cache_files().empty()) << c.what;
    // The count tells the two stops apart: none when the flag was set beforehand, one when it was
    // set from inside the analysis.
    EXPECT_EQ(song.runs, c.before ? 0 : 1) << c.what;
  }
}

TEST(AnalyseCached, RefusesATrackPastTheAllowanceBeforeDecoding) {
  CacheTestSong song;
  std::atomic<bool> stop{false};
  // Two stems of 1 s at 8,000 Hz are estimated at 56 * 8,000 + 8 * 22,050 = 624,400 bytes, far
  // over the 1,000 allowed here.
  auto out = internal::analyse_within(song.packed, song.cache, kCacheTestBuild, stop, song.analyser(), 1000);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().display(), HasSubstr("more than the 0.0 GB Zelv allows itself on this computer"));
  EXPECT_EQ(song.runs, 0);
  EXPECT_TRUE(song.cache_files().empty());
  // Without a cache folder the analysis still runs and writes nothing.
  auto uncached = analyse_cached(song.packed, std::nullopt, kCacheTestBuild, stop, song.analyser());
  ASSERT_TRUE(uncached);
  EXPECT_TRUE(song.cache_files().empty());
}

TEST(AnalyseCached, RunsOnTheCutdownPoolAndInlineFromInsideIt) {
  // Two songs with folders of their own, so the inner analysis can't find the outer one's record
  // and has to run.
  CacheTestSong outer;
  CacheTestSong inner;
  std::atomic<bool> stop{false};
  const auto caller = std::this_thread::get_id();
  // Set on the pool's thread and read after `analyse_within` has waited for the job, so the two
  // accesses can't overlap.
  std::thread::id ran_on;
  bool inner_ok = false;
  // Called from the outer analysis while it occupies a pool thread. On a pool of one thread, a
  // nested job that was queued and not run directly would never start.
  outer.during = [&](const std::atomic<bool>&) {
    ran_on = std::this_thread::get_id();
    // A pool job that asks for another analysis must not wait for a thread of its own pool.
    inner_ok = internal::analyse_within(inner.packed, inner.cache, kCacheTestBuild, stop, inner.analyser(),
                                        std::numeric_limits<std::uint64_t>::max())
                   .has_value();
  };
  // The highest possible allowance takes the memory check out of the picture.
  auto out = internal::analyse_within(outer.packed, outer.cache, kCacheTestBuild, stop, outer.analyser(),
                                      std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_NE(cutdown_pool(), nullptr);
  // A different thread shows that the outer analysis was handed to the pool and not run by the
  // caller.
  EXPECT_NE(ran_on, caller);
  EXPECT_TRUE(inner_ok);
  EXPECT_EQ(inner.runs, 1);
}

TEST(AnalyseCached, AnAnalysisThatDoesNotFitItsOwnTrackIsAnInternalError) {
  CacheTestSong song;
  std::atomic<bool> stop{false};
  auto broken = [](const arrange::TrackAudio&, const std::atomic<bool>&) -> Result<Fresh> {
    Fresh f;
    f.map = cache_test_map(4, 5);  // five stems for a track of two
    return f;
  };
  // The record is written and parsed without trouble. It is `from_cached` that finds five stems in
  // the map against two grouped ones, and its empty answer becomes the error.
  auto out = analyse_cached(song.packed, song.cache, kCacheTestBuild, stop, broken);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().display(), HasSubstr("a fresh reading didn't fit its own track"));
}

TEST(StructureAnalysis, SynthesisedStemsGiveTheirSectionsHookAndRolesAndAreCachedOnce) {
  // The real analysis needs the model, so the test is skipped where it is missing and doesn't
  // fail.
  if (!band_fixture::band_beat_model()) GTEST_SKIP() << "the beat model is not available in this process";
  temp_dir::TempDir dir{"cutdown-band"};
  band_fixture::write_band(dir / "Band");
  const auto packed = arrange::pack_files(dir / "Band");
  ASSERT_EQ(packed.stems.size(), 3U);
  std::atomic<bool> stop{false};
  int runs = 0;
  const Analyser real = structure_analysis();
  // Wraps the real analysis to count its calls. Both it and `runs` are captured by reference and
  // outlive every use in this test.
  const Analyser counted = [&](const arrange::TrackAudio& track, const std::atomic<bool>& s) {
    ++runs;
    return real(track, s);
  };

  auto first = analyse_cached(packed, dir / "cache", kCacheTestBuild, stop, counted);
  ASSERT_TRUE(first) << first.error().display();
  std::vector<std::string> labels;
  for (const auto& section : first->map.sections) labels.push_back(section.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "A", "B"}));
  ASSERT_TRUE(first->map.hook);
  EXPECT_EQ(first->map.stems.size(), 3U);
  // One row per bar, which is one fewer than the bar lines.
  EXPECT_EQ(first->sim.size(), first->map.bars.size() - 1);
  ASSERT_TRUE(first->roles);

  // The second reading comes from the cache file and carries the same map and roles.
  auto again = analyse_cached(packed, dir / "cache", kCacheTestBuild, stop, counted);
  ASSERT_TRUE(again) << again.error().display();
  // Still one run after two readings, so the second came from the file.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(again->map.sections, first->map.sections);
  EXPECT_EQ(again->roles, first->roles);

  // Each part is the stem's interleaved stereo, with its part group as its role.
  const auto parts = parts_of(again->grouped);
  ASSERT_EQ(parts.size(), 3U);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Two floats for each stereo frame. The parts borrow from `again->grouped`, which is still
    // alive here.
    EXPECT_EQ(parts[i].audio.size(), again->grouped.stems[i].stereo.size() * 2);
    EXPECT_EQ(parts[i].role, again->grouped.stems[i].group);
  }
}

TEST(StructureAnalysis, AStopAfterTheMapIsCancelledAndTooShortAStemIsRefused) {
  if (!band_fixture::band_beat_model()) GTEST_SKIP() << "the beat model is not available in this process";
  temp_dir::TempDir dir{"cutdown-band-stop"};
  band_fixture::write_band(dir / "Band");
  auto grouped = arrange::group_stems(arrange::pack_files(dir / "Band"), std::nullopt);
  ASSERT_TRUE(grouped) << grouped.error().display();
  // Set from the start, yet `structure_analysis` first looks at it once the map is made, so the
  // cancelled answer comes from the check between map and roles.
  std::atomic<bool> stop{true};
  auto stopped = structure_analysis()(*grouped, stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());

  // Cleared so that the refusal below comes from the short audio and not from the stop.
  stop = false;
  // Cuts each analysis copy to one second at 22,050 Hz and leaves the stereo as it is.
  for (auto& stem : grouped->stems) stem.mono.resize(22050);
  EXPECT_FALSE(structure_analysis()(*grouped, stop));
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
