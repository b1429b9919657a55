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

Collection drums() {
  return {"0123456789ab",
          "Drums",
          {{"/S/Kick.wav", std::nullopt, "Kick.wav", SoundPart::Reference, false},
           {"/S/Snare.wav", "abc", "Snare.wav", SoundPart::Added, true}},
          1700000000,
          1700000100};
}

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
  std::ofstream(file) << golden_with("\"part\": \"added\"", "\"part\": \"other\"");
  EXPECT_FALSE(load(file));
  ASSERT_TRUE(write_all(file, {drums()}));
  EXPECT_TRUE(fs::exists(dir / "collections.damaged.json"));
  auto back = load(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Collection>{drums()});
}

}  // namespace
}  // namespace quor_core::collections
