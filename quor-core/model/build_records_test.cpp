/*
 * Checks that manifests and build profiles turn into JSON text and back, and that bad input is
 * refused with a telling message. One sample manifest and one hand-written golden text describe
 * the same record: the writer must match the text exactly, and most manifest reader cases are made
 * by altering one spot in it. The last tests write manifests into a temporary folder to see which
 * of two file names is picked.
 */
#include "quor-core/model/build_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// Must stay in step with kGoldenWithout, value for value. The creator and version are not set
// here, so the golden text also pins their defaults, "Zelv" and 1. One file has a hash and the
// other has none, which covers both spellings of "hash".
Manifest sample_manifest() {
  Manifest m;
  m.created_unix = 1700000000;
  m.source = "/Users/me/Bounces/Song";
  m.daw = Daw::StudioOne;
  m.sample_rate = 48000;
  m.format = PcmFormat::i24;
  m.files = {{"Audio/01 Kick.wav", 1234, std::string(64, 'a')}, {"Song.song", 99, std::nullopt}};
  return m;
}

// Written by hand from the manifest's key table: two-space indent, "hash" null when absent,
// "genre" and "mood" left out when absent, nothing after the closing brace.
constexpr std::string_view kGoldenWithout = R"({
  "createdBy": "Zelv",
  "version": 1,
  "createdUnix": 1700000000,
  "source": "/Users/me/Bounces/Song",
  "daw": "studioOne",
  "sampleRate": 48000,
  "format": "i24",
  "files": [
    {
      "path": "Audio/01 Kick.wav",
      "bytes": 1234,
      "hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    },
    {
      "path": "Song.song",
      "bytes": 99,
      "hash": null
    }
  ]
})";

TEST(BuildManifest, WritesTheGoldenTextAndReadsItBack) {
  const Manifest m = sample_manifest();
  auto text = manifest_text(m);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, kGoldenWithout);
  auto back = manifest_from_text(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
}

TEST(BuildManifest, GenreAndMoodStandBetweenFormatAndFiles) {
  Manifest m = sample_manifest();
  m.genre = "Ambient";
  m.mood = "Calm";
  m.files.clear();
  auto text = manifest_text(m);
  ASSERT_TRUE(text);
  // The searched text runs from "format" to the closing brace, so it fixes the order of the keys
  // and also that an empty list is written as [] on one line.
  EXPECT_NE(
      text->find(
          "  \"format\": \"i24\",\n  \"genre\": \"Ambient\",\n  \"mood\": \"Calm\",\n  \"files\": []\n}"),
      std::string::npos)
      << *text;
}

TEST(BuildManifest, PathThatIsNotUtf8FailsTheWrite) {
  Manifest m = sample_manifest();
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The write has to fail as a whole rather
  // than put replacement characters into the path.
  m.source = fs::path(std::string("/tmp/\xff\xfe"));
  auto text = manifest_text(m);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().display().find("path contains invalid UTF-8 characters"), std::string::npos);
}

// Swaps the first occurrence of `replace_from` in the golden text. It uses EXPECT because gtest's
// ASSERT macros need a function that returns void; a snippet that isn't found is named in the
// failure before replace() throws on npos.
std::string manifest_with(std::string_view replace_from, std::string_view replace_to) {
  std::string text(kGoldenWithout);
  const auto at = text.find(replace_from);
  EXPECT_NE(at, std::string::npos) << replace_from;
  text.replace(at, replace_from.size(), replace_to);
  return text;
}

TEST(BuildManifest, ReaderCases) {
  struct Case {
    std::string_view from, to;
    std::string_view error;  // empty: reads
  };
  // The first six edits must still read: a null for an optional key, an unknown key with nested
  // content, a variant spelled as an object holding null, and a negative creation time. The others
  // must fail. "bytes": 99 touches the second file only, since the first has 1234.
  const Case cases[] = {
      {"\"format\": \"i24\",", "\"format\": \"i24\", \"genre\": null,", ""},
      {"\"format\": \"i24\",", "\"format\": \"i24\", \"notes\": {\"a\": [1, 2]},", ""},
      {"\"daw\": \"studioOne\"", "\"daw\": {\"reaper\": null}", ""},
      {"\"daw\": \"studioOne\"", "\"daw\": \"other\"", ""},
      {"\"createdUnix\": 1700000000", "\"createdUnix\": -5", ""},
      {"\"format\": \"i24\"", "\"format\": {\"f32\": null}", ""},
      {"\"version\": 1,", "", "missing field `version`"},
      {"\"sampleRate\": 48000", "\"sampleRate\": 44100.5",
       "invalid type: floating point `44100.5`, expected u32"},
      {"\"daw\": \"studioOne\"", "\"daw\": \"StudioOne\"",
       "unknown variant `StudioOne`, expected one of `reaper`, `bitwig`, `studioOne`, `cubase`, `logic`, "
       "`proTools`, `ableton`, `flStudio`, `other`"},
      {"\"format\": \"i24\"", "\"format\": \"I24\"",
       "unknown variant `I24`, expected one of `i16`, `i24`, `f32`"},
      {"\"format\": \"i24\"", "\"format\": 24", "expected value"},
      {"\"daw\": \"studioOne\"", "\"daw\": {\"reaper\": 1}", "invalid type"},
      {"\"bytes\": 99", "\"bytes\": -1", "invalid value: integer `-1`, expected u64"},
      {"\"bytes\": 99,", "", "missing field `bytes`"},
      {"\"version\": 1,", "\"version\": 1, \"version\": 1,", "duplicate field `version`"},
      {"\"createdBy\": \"Zelv\"", "\"createdBy\": null", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto m = manifest_from_text(manifest_with(c.from, c.to));
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // good result.
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.to << ": " << m.error().display();
    } else {
      ASSERT_FALSE(m) << c.to;
      EXPECT_NE(m.error().display().find(c.error), std::string::npos) << m.error().display();
    }
  }
  std::string no_files(kGoldenWithout);
  // Cutting before the comma keeps the shortened text valid JSON, so the error is about the
  // missing key and not about syntax.
  no_files = no_files.substr(0, no_files.find(",\n  \"files\"")) + "\n}";
  auto m = manifest_from_text(no_files);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().display().find("missing field `files`"), std::string::npos);
}

TEST(BuildManifest, FileEntryForms) {
  // A record may also be an array, its values taken by position. Two of three are enough here
  // because the last, the hash, is optional; with one value the required byte count is missing.
  auto two = json::read_text<ManifestFile>(R"(["a.wav", 10])");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (ManifestFile{"a.wav", 10, std::nullopt}));
  auto one = json::read_text<ManifestFile>(R"(["a.wav"])");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "invalid length 1, expected struct ManifestFile with 3 elements");
  auto written = json::write(*two);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, R"({"path":"a.wav","bytes":10,"hash":null})");
}

TEST(BuildProfile, ReaderCases) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Array values stand for daw, sampleRate, format, numberFiles, aaf and template. The last two
  // may be left off, so four values read and three don't; a seventh is refused. "aaf" may be
  // absent but not null, unlike sampleRate and template. 4294967296 is 2^32, one more than 32
  // unsigned bits can hold.
  const Case cases[] = {
      {R"({"daw":"proTools","format":"i16","numberFiles":true})", ""},
      {R"({"daw":"flStudio","sampleRate":null,"format":"i16","numberFiles":false,"template":null})", ""},
      {R"(["reaper",null,"f32",true])", ""},
      {R"(["reaper",null,"f32",true,true,"/t.rpp"])", ""},
      {R"(["reaper",null,"f32"])", "invalid length 3, expected struct BuildProfile with 6 elements"},
      {R"(["reaper",null,"f32",true,true,null,1])", "fewer elements in array"},
      {R"({"daw":"Logic","format":"i16","numberFiles":true})", "unknown variant `Logic`"},
      {R"({"format":"i16"})", "missing field `daw`"},
      {R"({"daw":"logic","numberFiles":true})", "missing field `format`"},
      {R"({"daw":"logic","format":"i16"})", "missing field `numberFiles`"},
      {R"({"daw":"logic","format":"i16","numberFiles":true,"aaf":null})", "expected a boolean"},
      {R"({"daw":"logic","format":"i16","numberFiles":true,"sampleRate":4294967296})", "invalid value"},
  };
  for (const Case& c : cases) {
    // Parsing comes first and must succeed, so every error expected below comes from reading the
    // record, not from broken JSON.
    auto parsed = json::parse_value(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto p = json::read_value<BuildProfile>(*parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.text << ": " << p.error().message;
    } else {
      ASSERT_FALSE(p) << c.text;
      EXPECT_NE(p.error().message.find(c.error), std::string::npos) << p.error().message;
    }
  }
  auto p = json::read_value<BuildProfile>(
      *json::parse_value(R"({"daw":"logic","format":"i16","numberFiles":true})"));
  ASSERT_TRUE(p);
  // Pins what absent keys become: no sample rate, false for "aaf" and no template.
  EXPECT_EQ(*p, (BuildProfile{Daw::Logic, std::nullopt, PcmFormat::i16, true, false, std::nullopt}));
}

class ManifestFolder : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before put() returns and can be
  // read at once.
  void put(const fs::path& rel, std::string_view text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  temp_dir::TempDir tmp_{"build-records"};
  // Initialised from tmp_, so it has to be declared after it.
  const fs::path root_ = tmp_.path();
};

TEST_F(ManifestFolder, NewNameFirstThenTheOlderOne) {
  auto missing = read_manifest_in(root_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);

  // The two manifests differ in their DAW, Bitwig in the older name and Studio One in the new one,
  // which shows which file was read.
  Manifest old = sample_manifest();
  old.daw = Daw::Bitwig;
  put(kOldManifestName, *manifest_text(old));
  auto read = read_manifest_in(root_);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->daw, Daw::Bitwig);

  put(kManifestPath, kGoldenWithout);
  read = read_manifest_in(root_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->daw, Daw::StudioOne);
}

// The new name existing is not enough: a folder there must not hide a usable older manifest.
TEST_F(ManifestFolder, AFolderInPlaceOfTheNewNameFallsBackToTheOlder) {
  fs::create_directories(root_ / kManifestPath);
  put(kOldManifestName, kGoldenWithout);
  EXPECT_EQ(manifest_file_in(root_), root_ / kOldManifestName);
}

}  // namespace
}  // namespace quor_core::build
