/*
 * Exercises saving and loading of remembered screens against real files in temporary folders. The
 * cases cover the round trip and forgetting, the choice of warning, records that must load as
 * nothing, the size limit to the byte, pruning by age, and several threads saving one folder. Some
 * tests plant files directly at the path that `file_for` gives, because `save` could not produce
 * such records.
 */
#include "quor-core/cutdown/learn/memory.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::memory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMemoryTestBuild = "0.1.0+aaaa";

json::Value memory_test_state(std::string_view text) { return json::parse_value(text).value(); }

std::vector<std::string> memory_test_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty list instead of an exception. The
  // names are sorted because directory order is unspecified.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// A stems folder with two stem files.
fs::path memory_test_song(const temp_dir::TempDir& dir) {
  dir.write("Song/Drums.wav", "drums");
  dir.write("Song/Bass.wav", "bass");
  return dir / "Song";
}

TEST(ScreenMemory, SavesOneFileNamedByTheFolderAndGivesTheStateBack) {
  temp_dir::TempDir dir("screen-memory");
  const fs::path mem = dir / "data" / "cutdown-screens";
  const fs::path song = memory_test_song(dir);

  // The unlink fails with ENOENT here, and `save` returns before it reaches the step that creates
  // the folder.
  ASSERT_TRUE(save(mem, song, "k", std::nullopt, kMemoryTestBuild));
  EXPECT_FALSE(fs::exists(mem)) << "forgetting what was never kept creates nothing";

  const json::Value state = memory_test_state(R"({"v":3,"lengths":[60,30],"chosen":{"30":1},"note":"é"})");
  ASSERT_TRUE(save(mem, song, stems_key(song), state, kMemoryTestBuild));
  const auto names = memory_test_names(mem);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], ::testing::MatchesRegex("[0-9a-f]{32}\\.json"));
  EXPECT_EQ(file_for(mem, song).filename(), names[0]);

  auto back = load(mem, song, kMemoryTestBuild);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, state);
  EXPECT_FALSE(back->stale);
  const fs::path with_slash = song.string() + "/";
  EXPECT_FALSE(load(mem, with_slash, kMemoryTestBuild)) << "another path text is another file";

  ASSERT_TRUE(save(mem, song, "k", std::nullopt, kMemoryTestBuild));
  EXPECT_FALSE(load(mem, song, kMemoryTestBuild));
  EXPECT_TRUE(memory_test_names(mem).empty());
}

TEST(ScreenMemory, SaysWhyAKeptScreenIsStale) {
  temp_dir::TempDir dir("screen-stale");
  const fs::path mem = dir / "cutdown-screens";
  const fs::path song = memory_test_song(dir);
  const json::Value state = memory_test_state(R"({"v":1})");
  struct Case {
    const char* what;
    std::string saved_key;
    std::string_view saved_build;
    bool touch;
    std::optional<std::string_view> stale;
  };
  // The keys are computed once, before any case touches a stem. The third case differs in both
  // build and stems, and so fixes which of the two warnings wins.
  const std::vector<Case> cases = {
      {"nothing changed", stems_key(song), kMemoryTestBuild, false, std::nullopt},
      {"another build, same stems", stems_key(song), "0.1.0+bbbb", false, kUpdated},
      {"another build and changed stems", stems_key(song), "0.1.0", true, kUpdated},
      {"same build, touched stems", stems_key(song), kMemoryTestBuild, true, kStemsChanged},
      {"saved with a key that is not the folder's", "not the key", kMemoryTestBuild, false, kStemsChanged},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save(mem, song, c.saved_key, state, c.saved_build)) << c.what;
    // Moves only the modification time, by seven seconds; the bytes and the size stay the same.
    if (c.touch)
      fs::last_write_time(song / "Bass.wav",
                          fs::last_write_time(song / "Bass.wav") + std::chrono::seconds(7));
    auto back = load(mem, song, kMemoryTestBuild);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->state, state) << c.what;
    EXPECT_EQ(back->stale, c.stale) << c.what;
    // This rewrite gives the file a new modification time, so the keys computed above may no
    // longer match. The one case that expects no warning therefore has to stay first in the list.
    dir.write("Song/Bass.wav", "bass");
  }
}

TEST(ScreenMemory, WhatCannotBeUsedLoadsAsNothing) {
  temp_dir::TempDir dir("screen-unusable");
  const fs::path mem = dir / "cutdown-screens";
  const fs::path song = memory_test_song(dir);
  // Builds the record text without `save`, so that a case can choose a format or a folder that
  // does not belong to the file it is planted in.
  const auto kept_text = [&](std::uint32_t format, const fs::path& folder) {
    Kept k{format, std::string(kMemoryTestBuild), folder, "k", 1, Screen{json::Value(true)}};
    return json::write(k).value();
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a newer format", kept_text(2, song)},
      {"another folder", kept_text(1, dir / "Other")},
      {"damaged", "{\"format\":1,\"bu"},
      {"a key missing", R"({"format":1,"build":"0.1.0+aaaa","stemsKey":"k","savedUnix":1,"state":1})"},
      {"not an object", "[]"},
  };
  for (const Case& c : cases) {
    fs::create_directories(mem);
    // The stream is a temporary, closed at the end of this statement, so `load` sees the complete
    // text. Each case overwrites the same file, so a load that finds nothing is due to the content
    // and not to a missing file.
    std::ofstream(file_for(mem, song), std::ios::trunc) << c.text;
    EXPECT_FALSE(load(mem, song, kMemoryTestBuild)) << c.what;
  }
  // Only the stored folder has the trailing slash; the file name still comes from `song`. The
  // extra empty part is dropped before the comparison, so the record is accepted.
  std::ofstream(file_for(mem, song), std::ios::trunc) << kept_text(1, song.string() + "/");
  EXPECT_TRUE(load(mem, song, kMemoryTestBuild)) << "the stored folder is compared part by part";
}

TEST(ScreenMemory, RefusesAScreenPastTheLimitAndKeepsTheOldOne) {
  temp_dir::TempDir dir("screen-large");
  const fs::path mem = dir / "cutdown-screens";
  const fs::path song = dir / "Song";
  const auto record_size = [&](std::size_t filler) {
    Kept k{1, std::string(kMemoryTestBuild), song, "k", 0, Screen{json::Value(std::string(filler, 'x'))}};
    return json::write(k).value().size();
  };
  // The time written changes nothing in length for as long as the test runs (ten digits).
  const std::size_t base = record_size(0) - 1 +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count())
                               .size();
  // Each "x" takes one byte in JSON, so a filler of this length brings the record to exactly
  // `kMaxKeptBytes`, the largest size that passes.
  const std::size_t exact = kMaxKeptBytes - base;
  ASSERT_TRUE(save(mem, song, "k", json::Value(std::string(exact, 'x')), kMemoryTestBuild));
  EXPECT_EQ(fs::file_size(file_for(mem, song)), kMaxKeptBytes);

  // One byte over the limit. The different letter lets the load below tell the old record from a
  // wrongly written new one.
  auto refused = save(mem, song, "k", json::Value(std::string(exact + 1, 'y')), kMemoryTestBuild);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kTooLarge);
  auto kept = load(mem, song, kMemoryTestBuild);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->state, json::Value(std::string(exact, 'x')));
}

TEST(ScreenMemory, KeepsTheNewestTwoHundred) {
  temp_dir::TempDir dir("screen-prune");
  const fs::path mem = dir / "cutdown-screens";
  const auto when = fs::file_time_type::clock::now();
  for (int i = 0; i < 200; ++i) {
    const fs::path folder = dir / fmt::format("Song {}", i);
    ASSERT_TRUE(save(mem, folder, "k", json::Value(true), kMemoryTestBuild));
    // Gives the files distinct ages: Song 0 becomes 400 hours old, Song 1 399 hours and Song 199
    // 201 hours. Without this, saves made close together could tie, and which one is pruned would
    // be uncertain.
    fs::last_write_time(file_for(mem, folder), when - std::chrono::hours(400 - i));
  }
  dir.write("cutdown-screens/notes.txt", "not a screen");
  EXPECT_EQ(memory_test_names(mem).size(), 201u);
  // The 201st screen carries the current time, so it is the newest and Song 0 has to go. The text
  // file has another extension and takes no part in the count.
  ASSERT_TRUE(save(mem, dir / "Song 200", "k", json::Value(true), kMemoryTestBuild));
  EXPECT_EQ(memory_test_names(mem).size(), 201u) << "200 screens and the other file";
  EXPECT_FALSE(fs::exists(file_for(mem, dir / "Song 0")));
  EXPECT_TRUE(fs::exists(file_for(mem, dir / "Song 1")));
  EXPECT_TRUE(fs::exists(mem / "notes.txt"));
}

TEST(ScreenMemory, OverlappingSavesOfOneFolderEachWriteWhole) {
  temp_dir::TempDir dir("screen-overlap");
  const fs::path mem = dir / "cutdown-screens";
  const fs::path song = dir / "Song";
  std::atomic<int> failed{0};
  std::vector<std::thread> savers;
  for (int w = 0; w < 4; ++w) {
    savers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        // Each thread writes its own letter and length, from 2000 to 2003 characters, so the
        // competing records differ. Failures are counted in an atomic and asserted after the
        // joins.
        if (!save(mem, song, "k", json::Value(std::string(2000 + w, 'a' + w)), kMemoryTestBuild)) ++failed;
      }
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failed.load(), 0);
  // A record cut short would not parse, so a successful load shows that the last write is whole.
  EXPECT_TRUE(load(mem, song, kMemoryTestBuild));
  EXPECT_EQ(memory_test_names(mem).size(), 1u) << "no temporary left";
}

}  // namespace
}  // namespace quor_core::cutdown::memory
