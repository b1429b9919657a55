/*
 * Tests the collections file at two levels: its JSON text in memory, then loading, saving and
 * removing on real files in a temporary folder. One sample collection and its exact text anchor
 * the format tests, and broken variants are made by replacing a piece of that text. The file tests
 * run several changes in a row on one file, so later checks depend on the order and times of the
 * earlier saves.
 */
#include "quor-core/library/collections.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::collections {
namespace {

namespace fs = std::filesystem;

// The two sounds differ in every optional or enumerated field: hash absent and present, both
// parts, off false and true.
Collection drums() {
  return {"0123456789ab",
          "Drums",
          {{"/S/Kick.wav", std::nullopt, "Kick.wav", SoundPart::Reference, false},
           {"/S/Snare.wav", "abc", "Snare.wav", SoundPart::Added, true}},
          1700000000,
          1700000100};
}

// Compared character for character, so key order, two-space indentation and the lack of a final
// line break all count.
constexpr std::string_view kGolden = R"({
  "version": 1,
  "items": [
    {
      "id": "0123456789ab",
      "name": "Drums",
      "sounds": [
        {
          "absPath": "/S/Kick.wav",
          "audioHash": null,
          "fileName": "Kick.wav",
          "part": "reference",
          "off": false
        },
        {
          "absPath": "/S/Snare.wav",
          "audioHash": "abc",
          "fileName": "Snare.wav",
          "part": "added",
          "off": true
        }
      ],
      "createdUnix": 1700000000,
      "updatedUnix": 1700000100
    }
  ]
})";

// Replaces only the first match. EXPECT is used because ASSERT cannot return from a function with
// a result; when nothing matches, replace then throws std::out_of_range.
std::string golden_with(std::string_view from, std::string_view to) {
  std::string text(kGolden);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

TEST(Collections, WritesAndReadsTheFile) {
  EXPECT_EQ(to_text({1, {drums()}}), kGolden);
  auto back = from_text(kGolden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->items, std::vector<Collection>{drums()});
}

TEST(Collections, ReaderCases) {
  struct Case {
    std::string_view from, to, error;
  };
  // An empty error means the text must read; otherwise the message must contain it. The three
  // readable cases are a missing hash, a part written as an object with "off" left out, and an
  // unknown key.
  const Case cases[] = {
      {"\"audioHash\": null,", "", ""},
      {"\"part\": \"reference\",\n          \"off\": false", "\"part\": {\"reference\": null}", ""},
      {"\"name\": \"Drums\",", "\"name\": \"Drums\", \"pinned\": true,", ""},
      {",\n  \"items\": [", ", \"items\": [], \"items\": [", "duplicate field `items`"},
      {"\"part\": \"reference\"", "\"part\": \"Reference\"",
       "unknown variant `Reference`, expected `reference` or `added`"},
      {"\"createdUnix\": 1700000000", "\"createdUnix\": 1.5e9",
       "invalid type: floating point `1500000000.0`"},
      {"\"fileName\": \"Kick.wav\",", "", "missing field `fileName`"},
      {"\"off\": true", "\"off\": null", "invalid type: null, expected a boolean"},
      {"\"name\": \"Drums\"", "\"name\": null", "expected a string"},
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
  auto no_items = from_text(R"({"version": 1})");
  ASSERT_FALSE(no_items);
  EXPECT_NE(no_items.error().display().find("missing field `items`"), std::string::npos);
  auto no_off = from_text(golden_with("\"off\": false", "\"off\": false, \"extra\": 1"));
  ASSERT_TRUE(no_off);
  EXPECT_EQ(to_text(*no_off), kGolden);  // the extra key is dropped
}

TEST(Collections, ADamagedFileIsSetAsideBeforeAWrite) {
  const temp_dir::TempDir tmp("collections");
  const fs::path dir = tmp.path();
  const fs::path file = dir / kFileName;
  // The temporary stream closes at the end of the statement, so the text is on disk before load.
  // One unknown part is enough to make the whole file unreadable.
  std::ofstream(file) << golden_with("\"part\": \"added\"", "\"part\": \"other\"");
  EXPECT_FALSE(load(file));
  ASSERT_TRUE(write_all(file, {drums()}));
  EXPECT_TRUE(fs::exists(dir / "collections.damaged.json"));
  auto back = load(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Collection>{drums()});
}

// The path is copied, not moved, because substr still needs it. Without a slash, npos + 1 wraps to
// 0 and the whole path becomes the file name.
CollectionSound sound(std::string path, std::optional<std::string> hash = std::nullopt) {
  const auto slash = path.rfind('/');
  return {path, std::move(hash), path.substr(slash + 1), SoundPart::Added, false};
}

TEST(Collections, SaveDropsRepeatsKeepsSixteenAndNamesTheUnnamed) {
  const temp_dir::TempDir tmp("collections");
  const fs::path file = tmp.path() / kFileName;
  // These three count as one sound: the second repeats the first's path, the third its hash. With
  // the 20 below that leaves 21, cut to 16: a.wav, then 0.wav to 14.wav.
  std::vector<CollectionSound> sounds = {sound("/S/a.wav", "h"), sound("/S/a.wav"),
                                         sound("/T/a copy.wav", "h")};
  for (int i = 0; i < 20; ++i) sounds.push_back(sound("/S/" + std::to_string(i) + ".wav"));
  ASSERT_TRUE(save(file, std::nullopt, "One", {sound("/x.wav")}, 10));
  ASSERT_TRUE(save(file, std::nullopt, "One", {sound("/x.wav")}, 11));
  ASSERT_TRUE(save(file, std::nullopt, "Two", {sound("/x.wav")}, 12));
  // An id the file does not hold acts like no id, and a blank name takes its number from the three
  // collections already saved.
  auto saved = save(file, std::string("not-there"), "   ", sounds, 13);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 4u);
  const Collection& c = saved->front();
  EXPECT_EQ(c.name, "Collection 4");
  EXPECT_EQ(c.id.size(), 12u);
  EXPECT_NE(c.id, "not-there");
  ASSERT_EQ(c.sounds.size(), 16u);
  EXPECT_EQ(c.sounds[0], sound("/S/a.wav", "h"));
  EXPECT_EQ(c.sounds[1].abs_path, "/S/0.wav");
  // Newest first, the update times are 13, 12, 11 and 10, so places 2 and 3 hold the two named
  // "One".
  EXPECT_NE((*saved)[2].id, (*saved)[3].id);  // two new collections of one name stay two

  auto empty = save(file, std::nullopt, "None", {}, 14);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), kNoSounds);
  EXPECT_EQ(load_or_none(file).size(), 4u);

  // The oldest collection is updated: it keeps its id and creation time 10, moves to the front
  // with time 20, and its 90 letters are cut to 80.
  auto renamed = save(file, (*saved)[3].id, std::string(90, 'n'), {sound("/y.wav")}, 20);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->front().id, (*saved)[3].id);
  EXPECT_EQ(renamed->front().created_unix, 10);
  EXPECT_EQ(renamed->front().updated_unix, 20);
  EXPECT_EQ(renamed->front().name, std::string(80, 'n'));
}

TEST(Collections, RemoveWritesEvenWhenNothingWent) {
  const temp_dir::TempDir tmp("collections");
  const fs::path file = tmp.path() / kFileName;
  // Removing from a file that is not there still creates one, holding an empty list.
  auto none = remove(file, "abc");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(write_all(file, {drums()}));
  EXPECT_EQ(remove(file, "zzz")->size(), 1u);
  EXPECT_TRUE(remove(file, drums().id)->empty());
}

}  // namespace
}  // namespace quor_core::collections
