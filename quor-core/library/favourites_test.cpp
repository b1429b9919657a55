/*
 * Tests the favourites file first as text, then on disk. The text tests compare one sample
 * favourite with its exact JSON and feed the reader small variations of it. The disk tests share a
 * fixture that gives each test a temporary folder of its own, and cover replacing the file,
 * setting damaged text aside, marking and unmarking, checking which sounds exist, and following
 * moved files. Several of them build on the list left by the previous call, so the order of calls
 * within a test matters.
 */
#include "quor-core/library/favourites.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::favourites {
namespace {

namespace fs = std::filesystem;

// Optional fields not set here stay absent and appear as null in the golden text. With no audio
// hash, this favourite can be matched only by its path. The tempo 120.5 is exact in a float, so it
// is written without stray digits.
Favourite kick() {
  Favourite f;
  f.entry.id = "a1";
  f.entry.root = "/Samples";
  f.entry.rel_path = "Drums/Kick.wav";
  f.entry.abs_path = "/Samples/Drums/Kick.wav";
  f.entry.file_name = "Kick.wav";
  f.entry.group = "drums";
  f.entry.confidence = "high";
  f.entry.tempo_bpm = 120.5f;
  f.entry.sample_rate = 44100;
  f.entry.size_bytes = 1000;
  f.entry.exists = true;
  f.added_unix = 1700000000;
  return f;
}

// One favourite with every optional key absent but "tempoBpm" and "sampleRate", and "look" empty
// (so left out); the entry's keys stand directly in the favourite's object.
constexpr std::string_view kGolden = R"({
  "version": 1,
  "items": [
    {
      "id": "a1",
      "root": "/Samples",
      "trackName": null,
      "relPath": "Drums/Kick.wav",
      "absPath": "/Samples/Drums/Kick.wav",
      "fileName": "Kick.wav",
      "group": "drums",
      "instrument": null,
      "confidence": "high",
      "tempoBpm": 120.5,
      "key": null,
      "durationSecs": null,
      "sampleRate": 44100,
      "channels": null,
      "sizeBytes": 1000,
      "modifiedUnix": null,
      "audioHash": null,
      "exists": true,
      "addedUnix": 1700000000
    }
  ]
})";

// Checks both directions against the golden text, then the place of "look" when it has a value,
// between "exists" and "addedUnix", and the short "[]" form of an empty list.
TEST(Favourites, WritesEveryKeyInOrderAndLeavesAnEmptyLookOut) {
  EXPECT_EQ(to_text({1, {kick()}}), kGolden);
  auto back = from_text(kGolden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->items, std::vector<Favourite>{kick()});

  Favourite looked = kick();
  looked.entry.look = "warm";
  const std::string text = to_text({1, {looked}});
  EXPECT_NE(text.find("\"exists\": true,\n      \"look\": \"warm\",\n      \"addedUnix\""),
            std::string::npos);
  EXPECT_EQ(to_text({1, {}}), "{\n  \"version\": 1,\n  \"items\": []\n}");
}

// Changes the first match only. If `from` is not in the text, the expectation records it and
// replace then throws std::out_of_range, so a mistyped case cannot pass unnoticed.
std::string golden_with(std::string_view from, std::string_view to) {
  std::string text(kGolden);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

TEST(Favourites, ReaderCases) {
  struct Case {
    std::string_view from, to, error;
  };
  // The first five must read: another version number, "exists" left out, a whole number for the
  // tempo, an unknown key with a nested value, and an optional key left out. The rest must fail
  // with a message containing the given words. Integer fields go by spelling as well as value:
  // 44100.0 and 1.7e9 are whole numbers but are refused as floating point.
  const Case cases[] = {
      {"\"version\": 1", "\"version\": 7", ""},
      {"\"exists\": true,", "", ""},
      {"\"tempoBpm\": 120.5", "\"tempoBpm\": 120", ""},
      {"\"id\": \"a1\",", "\"id\": \"a1\", \"colour\": {\"deep\": [1]},", ""},
      {"\"durationSecs\": null,", "", ""},
      {"\"version\": 1,", "", "missing field `version`"},
      {"\"sampleRate\": 44100", "\"sampleRate\": 44100.0",
       "invalid type: floating point `44100.0`, expected u32"},
      {"\"sizeBytes\": 1000", "\"sizeBytes\": -1", "invalid value: integer `-1`, expected u64"},
      {"\"id\": \"a1\"", "\"id\": null", "invalid type: null, expected a string"},
      {"\"sampleRate\": 44100", "\"sampleRate\": \"44100\"", "expected u32"},
      {"\"exists\": true", "\"exists\": 1", "expected a boolean"},
      {"\"addedUnix\": 1700000000", "\"addedUnix\": 1.7e9", "expected i64"},
      {"\"id\": \"a1\",", "\"id\": \"a1\", \"id\": \"a2\",", "duplicate field `id`"},
      {"\"fileName\": \"Kick.wav\",", "", "missing field `fileName`"},
      {"\n  ]\n}", "\n  ]\n} {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto file = from_text(golden_with(c.from, c.to));
    if (c.error.empty()) {
      EXPECT_TRUE(file) << c.to << ": " << file.error().display();
    } else {
      ASSERT_FALSE(file) << c.to;
      EXPECT_NE(file.error().display().find(c.error), std::string::npos) << file.error().display();
    }
  }
  // The table shows only that these texts read; here the resulting values are checked, false for a
  // missing "exists" and 120.0 for a tempo written as 120.
  auto defaults = from_text(golden_with("\"exists\": true,", ""));
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->items[0].entry.exists);
  EXPECT_EQ(defaults->items[0].entry.look, "");
  auto whole = from_text(golden_with("\"tempoBpm\": 120.5", "\"tempoBpm\": 120"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->items[0].entry.tempo_bpm, 120.0f);
}

// JSON has no way to write infinity, so the value becomes null, and null reads back as an absent
// duration.
TEST(Favourites, ANonFiniteDurationIsWrittenAsNullAndReadsBackAbsent) {
  Favourite f = kick();
  f.entry.duration_secs = std::numeric_limits<double>::infinity();
  auto back = from_text(to_text({1, {f}}));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->items[0].entry.duration_secs);
}

TEST(Favourites, TheLibraryEntryAloneHasNoAddedTime) {
  auto entry = json::write(kick().entry);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->find("addedUnix"), std::string::npos);
  // Without a layout the text is compact. The first 26 characters end inside "/Samples", enough to
  // show the key order and that no blanks are written.
  EXPECT_EQ(entry->substr(0, 26), R"({"id":"a1","root":"/Sample)");
}

// Members are initialised in the order declared, so tmp_ must stay above dir_, and dir_ above
// file_. slurp gives an empty string for a file that cannot be opened, which then fails the
// comparison with the expected text.
class FavouritesFolder : public ::testing::Test {
 protected:
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  temp_dir::TempDir tmp_{"favourites"};
  const fs::path dir_ = tmp_.path();
  const fs::path file_ = dir_ / kFileName;
};

TEST_F(FavouritesFolder, MissingFileIsAnEmptyListAndWritingReplacesItWhole) {
  auto none = load(file_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A leftover temporary from an earlier write must neither stop the new write nor remain
  // afterwards.
  std::ofstream(dir_ / "favourites.json.tmp") << "stale";
  ASSERT_TRUE(write_all(file_, {kick()}));
  EXPECT_EQ(slurp(file_), kGolden);
  EXPECT_FALSE(fs::exists(dir_ / "favourites.json.tmp"));
  auto back = load(file_);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Favourite>{kick()});
}

// One bad favourite used to make the next change write a fresh list over all the others.
TEST_F(FavouritesFolder, ADamagedFileIsSetAsideBeforeItIsWrittenOver) {
  // A size of -1 does not fit the unsigned field, so this single value makes the whole file
  // unreadable.
  const std::string damaged = golden_with("\"sizeBytes\": 1000", "\"sizeBytes\": -1");
  std::ofstream(file_) << damaged;
  EXPECT_FALSE(load(file_));
  // Even writing an empty list must first save the damaged text, which is compared unchanged under
  // its new name.
  ASSERT_TRUE(write_all(file_, {}));
  EXPECT_EQ(slurp(dir_ / "favourites.damaged.json"), damaged);
  EXPECT_TRUE(load(file_)->empty());

  // The first damaged name is now taken, so the second damaged file gets a numbered one and the
  // earlier copy keeps its text.
  std::ofstream(file_) << "not json";
  ASSERT_TRUE(write_all(file_, {kick()}));
  EXPECT_EQ(slurp(dir_ / "favourites.damaged.json"), damaged);
  EXPECT_EQ(slurp(dir_ / "favourites.damaged 2.json"), "not json");
  EXPECT_EQ(slurp(file_), kGolden);

  // A file that reads is never set aside.
  auto aside = set_aside_damaged(file_);
  ASSERT_TRUE(aside);
  EXPECT_FALSE(*aside);
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(FavouritesFolder, MarkingMovesASoundToTheFrontAndUnmarkingRemovesEveryCopyOfIt) {
  Favourite snare = kick();
  snare.entry.abs_path = "/Samples/Snare.wav";
  snare.entry.audio_hash = "h1";
  Favourite hat = kick();
  hat.entry.abs_path = "/Samples/Hat.wav";
  // Starting from snare, hat, the three marks below give kick, snare, hat; then hat, kick, snare;
  // then kick, hat, snare. The size stays 3 because each mark removes the old copy first.
  ASSERT_TRUE(write_all(file_, {snare, hat}));

  // The kick marked again, with new values, stands once and first.
  auto marked = set(file_, kick().entry, true, 5);
  ASSERT_TRUE(marked);
  ASSERT_TRUE(set(file_, hat.entry, true, 6));
  auto again = set(file_, kick().entry, true, 7);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ((*again)[0].entry.abs_path, kick().entry.abs_path);
  EXPECT_EQ((*again)[0].added_unix, 7);

  // The same audio under another path is the same sound; without a hash only the path counts.
  library::LibraryEntry moved_snare = snare.entry;
  moved_snare.abs_path = "/Elsewhere/Snare copy.wav";
  // Only the hash "h1" links this entry to the stored snare, since the paths differ; removing it
  // leaves two.
  auto unmarked = set(file_, moved_snare, false, 8);
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(unmarked->size(), 2u);
  library::LibraryEntry other_kick = kick().entry;
  other_kick.abs_path = "/Elsewhere/Kick.wav";
  // The kick has no hash and its path differs here, so nothing matches and both favourites stay.
  auto unchanged = set(file_, other_kick, false, 9);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->size(), 2u);
  EXPECT_EQ(load_or_none(file_), *unchanged);
}

TEST_F(FavouritesFolder, RefreshReadsExistsFromTheDisk) {
  // Each copy starts with exists true, so the two false results below can only come from the disk.
  // The link counts because it leads to a regular file; the folder does not.
  Favourite file = kick();
  file.entry.abs_path = (dir_ / "a.wav").native();
  std::ofstream(dir_ / "a.wav") << "x";
  fs::create_symlink(dir_ / "a.wav", dir_ / "link.wav");
  Favourite link = file;
  link.entry.abs_path = (dir_ / "link.wav").native();
  Favourite folder = file;
  folder.entry.abs_path = dir_.native();
  Favourite gone = file;
  gone.entry.abs_path = (dir_ / "gone.wav").native();
  gone.entry.exists = true;
  auto shown = refresh({file, link, folder, gone});
  EXPECT_TRUE(shown[0].entry.exists);
  EXPECT_TRUE(shown[1].entry.exists);
  EXPECT_FALSE(shown[2].entry.exists);
  EXPECT_FALSE(shown[3].entry.exists);
}

TEST_F(FavouritesFolder, FollowsAMovedFileOnceAndWritesOnlyWhenSomethingMoved) {
  Favourite k = kick();
  // Only the absolute path is changed; rel_path still says "Drums/Kick.wav", which shows that
  // follow finds its favourite by the absolute path.
  k.entry.abs_path = "/Mix/Drums/kick.wav";
  ASSERT_TRUE(write_all(file_, {k}));
  const auto before = fs::last_write_time(file_);
  // No favourite stands at this source, so the file must not be written and its time stays the
  // same.
  ASSERT_TRUE(follow(file_, "/Mix", {{"Other.wav", "Set aside/Other.wav"}}));
  EXPECT_EQ(fs::last_write_time(file_), before);
  ASSERT_TRUE(
      follow(file_, "/Mix/", {{"Drums//kick.wav", "Set aside/kick.wav"}, {"Set aside/kick.wav", "c.wav"}}));
  auto after = load_or_none(file_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].entry.abs_path, "/Mix/Set aside/kick.wav");
  EXPECT_EQ(after[0].entry.rel_path, "Set aside/kick.wav");
  EXPECT_EQ(after[0].entry.file_name, "kick.wav");
  EXPECT_EQ(after[0].entry.id, k.entry.id);
}

}  // namespace
}  // namespace quor_core::favourites
