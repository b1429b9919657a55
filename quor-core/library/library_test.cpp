/*
 * Feeds small hand-written JSON texts to the library's readers and checks the entries and choices
 * that come out. Single records go straight to entry_from_asset, entry_from_sample and key_text;
 * whole caches go through entries_from_cache; load_dir and project_choices read files placed in a
 * temporary folder. The rule tests pass false for the file check, so their paths need not exist,
 * while the load test relies on real files and set modification times. The last test builds
 * entries and choices in memory and lays one over the other.
 */
#include "quor-core/library/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::library {
namespace {

namespace fs = std::filesystem;

// Text that does not parse marks the test as failed but still yields a default value, so the
// caller goes on and the message shows the offending text.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Sets a file's modification time, so tests order caches without waiting.
void set_time(const fs::path& file, long seconds) {
  // utimes takes the access time first and the modification time second; both get the same whole
  // second.
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  // A fatal assertion returns from this helper only, so a failed call marks the test as failed
  // while its remaining lines still run.
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// Joins the text without escaping, so roots and names passed here must hold no quotes or
// backslashes. For root "/M" and "a.wav" the asset gets the id "id-a.wav" and the path "/M/a.wav".
// Assets are written in the order given, which lets a test pass them unsorted.
std::string cache_of(std::string_view root, std::vector<std::string> rel_paths) {
  std::string assets;
  for (const auto& rel : rel_paths) {
    if (!assets.empty()) assets += ",";
    assets += R"(")" + rel + R"(":{"kind":"audio","id":"id-)" + rel + R"(","relPath":")" + rel +
              R"(","absPath":")" + std::string(root) + "/" + rel + R"(","fileName":")" + rel + R"("})";
  }
  return R"({"version":7,"build":"x","root":")" + std::string(root) + R"(","assets":{)" + assets + "}}";
}

TEST(LibraryEntryFromAsset, TakesEachFieldByItsRule) {
  const auto full = parse(R"({"kind":"audio","id":"a1","relPath":"Vox/Lead.wav","absPath":"/M/Vox/Lead.wav",
      "fileName":"Lead.wav","label":{"group":"leadVocal","instrument":"Lead vocal","confidence":"high"},
      "tempoBpm":null,"key":null,"sizeBytes":1234,"modifiedUnix":1700000000,"audioHash":"ab",
      "audio":{"durationSecs":2.5,"sampleRate":48000,"channels":2},
      "features":{"tempo":{"bpm":120},"key":{"key":{"tonic":"A","mode":"minor"}},
        "profile":{"low":0.2,"voice":0.5,"high":0.3,"centroidHz":1500,"noisiness":0.1,"punchDb":12,
                   "active":0.8,"tonal":0.6}}})");
  auto e = entry_from_asset(full, "/M", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "a1");
  EXPECT_EQ(e->root, "/M");
  // The label says "leadVocal"; the entry carries the library's own group name instead.
  EXPECT_EQ(e->group, "vocals");
  EXPECT_EQ(e->instrument, "Lead vocal");
  EXPECT_EQ(e->confidence, "high");
  // "tempoBpm" is null here, so the tempo comes from the features.
  EXPECT_EQ(e->tempo_bpm, 120.0f);
  EXPECT_EQ(e->key, "A minor");
  EXPECT_EQ(e->duration_secs, 2.5);
  EXPECT_EQ(e->sample_rate, 48000u);
  EXPECT_EQ(e->channels, 2u);
  EXPECT_EQ(e->size_bytes, 1234u);
  EXPECT_EQ(e->modified_unix, 1700000000);
  EXPECT_EQ(e->audio_hash, "ab");
  // Without the file check an entry counts as existing, although nothing was looked up on disk.
  EXPECT_TRUE(e->exists);
  // The profile has no "width", yet with the 2.5 second length it is enough for a look, a text of
  // 18 characters.
  EXPECT_EQ(e->look.size(), 18u);
  EXPECT_FALSE(e->track_name);

  // The asset's own tempo wins over the features'; a bare label gives the defaults.
  auto own = entry_from_asset(parse(R"({"kind":"audio","absPath":"/a.wav","tempoBpm":98.5,
      "features":{"tempo":{"bpm":120}}})"),
                              "", false);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->tempo_bpm, 98.5f);
  EXPECT_EQ(own->group, "unknown");
  EXPECT_FALSE(own->instrument);
  EXPECT_EQ(own->confidence, "low");
  EXPECT_EQ(own->size_bytes, 0u);
}

TEST(LibraryEntryFromAsset, LeavesOutWhatIsNotAnAudioAssetAndDefaultsIllTypedValues) {
  EXPECT_FALSE(entry_from_asset(parse(R"({"kind":"video","absPath":"/a.mp4"})"), "", false));
  EXPECT_FALSE(entry_from_asset(parse(R"({"kind":"audio"})"), "", false));
  EXPECT_FALSE(entry_from_asset(parse(R"([1,2])"), "", false));

  struct Case {
    std::string_view json;
    std::optional<std::uint32_t> rate;
    std::optional<std::int64_t> modified;
    std::string group;
  };
  // The number rules at their edges: 44100.0 and 1.5 are not taken as integers, -1 does not fit an
  // unsigned rate, and 4294967296 is one more than 32 bits hold. A negative modification time is
  // valid and kept. An empty group text stays empty, while a null group falls back to "unknown".
  const Case cases[] = {
      {R"({"kind":"audio","absPath":"/a","audio":{"sampleRate":44100.0},"modifiedUnix":1.5,"label":{"group":""}})",
       std::nullopt, std::nullopt, ""},
      {R"({"kind":"audio","absPath":"/a","audio":{"sampleRate":-1},"modifiedUnix":-5,"label":{"group":"drums"}})",
       std::nullopt, -5, "drums"},
      {R"({"kind":"audio","absPath":"/a","audio":{"sampleRate":4294967296},"label":{"group":null}})",
       std::nullopt, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    auto e = entry_from_asset(parse(c.json), "", false);
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(e->sample_rate, c.rate) << c.json;
    EXPECT_EQ(e->modified_unix, c.modified) << c.json;
    EXPECT_EQ(e->group, c.group) << c.json;
  }
}

TEST(LibraryEntryFromAsset, MakesTheLookOnlyFromAWholeProfileAndALength) {
  struct Case {
    std::string_view features;
    std::string_view audio;
    bool look;
  };
  // The refused cases each lack one thing: an array of seven numbers is one short, the object has
  // no "tonal", an array of eight has no duration beside it, and the last profile is null.
  const Case cases[] = {
      // Without "width" the look is still made; an array of 8 or 9 numbers reads too.
      {R"({"profile":{"low":0.2,"voice":0.5,"high":0.3,"centroidHz":1500,"noisiness":0.1,"punchDb":12,"active":0.8,"tonal":0.6}})",
       R"({"durationSecs":1})", true},
      {R"({"profile":[0.2,0.5,0.3,1500,0.1,12,0.8,0.6,0.4]})", R"({"durationSecs":1})", true},
      {R"({"profile":[0.2,0.5,0.3,1500,0.1,12,0.8]})", R"({"durationSecs":1})", false},
      {R"({"profile":{"low":0.2,"voice":0.5,"high":0.3,"centroidHz":1500,"noisiness":0.1,"punchDb":12,"active":0.8}})",
       R"({"durationSecs":1})", false},
      {R"({"profile":[0.2,0.5,0.3,1500,0.1,12,0.8,0.6]})", R"({})", false},
      {R"({"profile":null})", R"({"durationSecs":1})", false},
  };
  for (const auto& c : cases) {
    auto asset = parse(std::string(R"({"kind":"audio","absPath":"/a","features":)") +
                       std::string(c.features) + R"(,"audio":)" + std::string(c.audio) + "}");
    auto e = entry_from_asset(asset, "", false);
    // An unusable profile costs the entry its look only; the entry itself is still made.
    ASSERT_TRUE(e);
    EXPECT_EQ(!e->look.empty(), c.look) << c.features << c.audio;
  }
}

TEST(LibraryEntryFromSample, MapsClassesAndLoopParts) {
  struct Case {
    std::string_view cls;
    std::string_view loop_part;
    std::string group;
    std::optional<std::string> instrument;
  };
  // A loop takes its group from "loopPart", whose case is ignored ("PAD" gives synths), and is
  // named "Loop" even when the part is empty. The class is matched exactly, so "Kick" gives
  // neither group nor instrument.
  const Case cases[] = {
      {"kick", "", "drums", "Kick"},
      {"hat", "", "drums", "Hi-hat"},
      {"bass808", "", "bass", "808"},
      {"vocalChop", "", "vocals", "Vocal chop"},
      {"loop", "Drums", "drums", "Loop"},
      {"loop", "PAD", "synths", "Loop"},
      {"loop", "brass", "stringsBrass", "Loop"},
      {"loop", "", "unknown", "Loop"},
      {"Kick", "", "unknown", std::nullopt},
      {"other", "", "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    auto sample = parse(std::string(R"({"absPath":"/s.wav","class":")") + std::string(c.cls) +
                        R"(","loopPart":")" + std::string(c.loop_part) + R"(","look":"00ff","bpm":90})");
    auto e = entry_from_sample(sample, "/S", false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->group, c.group) << c.cls << "/" << c.loop_part;
    EXPECT_EQ(e->instrument, c.instrument) << c.cls << "/" << c.loop_part;
    // A sample brings its look ready-made, and the text is passed on unchanged.
    EXPECT_EQ(e->look, "00ff");
    EXPECT_EQ(e->tempo_bpm, 90.0f);
  }
  // A problem text drops the sample, while a null problem counts as none.
  EXPECT_FALSE(entry_from_sample(parse(R"({"absPath":"/s.wav","problem":"damaged"})"), "", false));
  EXPECT_TRUE(entry_from_sample(parse(R"({"absPath":"/s.wav","problem":null})"), "", false));
}

TEST(LibraryKeyText, JoinsTonicAndMode) {
  EXPECT_EQ(key_text(parse(R"({"tonic":"F#","mode":"minor"})")), "F# minor");
  EXPECT_EQ(key_text(parse(R"({"tonic":"C"})")), "C");
  // A mode that is not text is treated as missing, but without a tonic there is no key at all.
  EXPECT_EQ(key_text(parse(R"({"tonic":"C","mode":3})")), "C");
  EXPECT_FALSE(key_text(parse(R"({"mode":"major"})")));
  EXPECT_FALSE(key_text(parse(R"("C major")")));
}

TEST(LibraryCache, RefusesDamagedCachesAndSortsByRelativePath) {
  EXPECT_TRUE(entries_from_cache(R"({"root":"/M","assets":[]})", false).empty());
  // One stray character after valid JSON discards the whole cache; the asset before it is not
  // salvaged.
  EXPECT_TRUE(entries_from_cache(cache_of("/M", {"a.wav"}) + "x", false).empty());
  // Given out of order on purpose. Sorting is by character code, so the capital "A.wav" comes
  // before "a.wav".
  auto entries = entries_from_cache(cache_of("/M", {"b.wav", "A.wav", "a.wav"}), false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].rel_path, "A.wav");
  EXPECT_EQ(entries[1].rel_path, "a.wav");
  EXPECT_EQ(entries[2].rel_path, "b.wav");
  EXPECT_EQ(entries[0].root, "/M");
}

TEST(LibraryLoad, ReadsNewestCachesFirstUpToTheLimit) {
  temp_dir::TempDir dir("library");
  const fs::path analysis = dir.path() / "Analysis";
  fs::create_directories(analysis / "folder.json");  // tried, cannot be read, skipped
  dir.write("Analysis/old.json", cache_of("/Old", {"a.wav", "b.wav", "c.wav"}));
  // The root is the temporary folder itself, so "x.wav" written below resolves to a real file and
  // "y.wav" to none.
  dir.write("Analysis/new.json", cache_of(dir.path().native(), {"x.wav", "y.wav"}));
  dir.write("Analysis/.json", cache_of("/Hidden", {"h.wav"}));
  dir.write("Analysis/notes.txt", cache_of("/Text", {"t.wav"}));
  dir.write("Analysis/upper.JSON", cache_of("/Upper", {"u.wav"}));
  dir.write("x.wav", "not audio, but a regular file");
  // The files were written moments apart, so fixed times make new.json the newer of the two
  // whatever the clock's resolution.
  set_time(analysis / "old.json", 1'000'000);
  set_time(analysis / "new.json", 2'000'000);

  auto all = load_dir(analysis, 100);
  // Two entries from new.json and three from old.json; the directory, ".json", "notes.txt" and
  // "upper.JSON" add nothing.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].rel_path, "x.wav");
  EXPECT_TRUE(all[0].exists);
  EXPECT_FALSE(all[1].exists);  // y.wav was never there
  EXPECT_EQ(all[2].root, "/Old");

  // After new.json gives two entries the count is still below 3, so old.json is opened too, and
  // its three entries are cut to the first.
  auto cut = load_dir(analysis, 3);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[2].rel_path, "a.wav");

  EXPECT_TRUE(load_dir(dir.path() / "missing", 100).empty());
}

TEST(LibraryChoices, ReadOnlyWholeProjectFiles) {
  temp_dir::TempDir dir("choices");
  // Only "k" is a complete decision: "n" has no name and "g" has a null group, so both are left
  // out while the rest of the file counts.
  dir.write("Projects/a.json",
            R"({"version":1,"root":"/M","decisions":{"k":{"group":"leadVocal","name":"Lead","instrument":""},
               "n":{"group":"drums"},"g":{"group":null,"name":"x"}}})");
  // A temporary left by an interrupted save never counts, whatever it holds.
  dir.write("Projects/a.json.tmp", R"({"root":"/M","decisions":{}})");
  dir.write("Projects/b.json", R"({"root":"/N","decisions":[]})");
  dir.write("Projects/c.json", R"({"root":"/P","decisions":{}} x)");
  // A file set aside because it didn't read holds choices the user has since replaced or forgotten.
  for (const char* aside : {"Projects/d.damaged.json", "Projects/d.damaged 2.json"})
    dir.write(aside, R"({"version":1,"root":"/Q","decisions":{"k":{"group":"weird","name":"Old"}}})");
  // Having "damaged" somewhere in the name does not set a file aside; this one is read, unlike the
  // two above.
  dir.write("Projects/e.damaged notes.json",
            R"({"root":"/R","decisions":{"k":{"group":"bass","name":"B"}}})");
  auto choices = project_choices(dir.path() / "Projects");
  // "/M" and "/R" remain: b.json has an array for its decisions and c.json has text after its end.
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices.count("/R"), 1u);
  const auto& m = choices.at("/M");
  ASSERT_EQ(m.size(), 1u);
  // The empty instrument must survive as a present value, since apply_choices treats it
  // differently from an absent one.
  EXPECT_EQ(m.at("k"), (Choice{"vocals", "Lead", std::string()}));
  EXPECT_TRUE(project_choices(dir.path() / "none").empty());
}

TEST(LibraryChoices, OverrideGroupInstrumentAndTrackName) {
  // Every entry shares the root "/M" and the file name "Take 1.wav", so the id alone picks its
  // choice and "Take 1" is the stem a chosen name is compared with.
  auto entry = [](std::string id, std::string group, std::optional<std::string> instrument) {
    LibraryEntry e;
    e.id = std::move(id);
    e.root = "/M";
    e.file_name = "Take 1.wav";
    e.group = std::move(group);
    e.instrument = std::move(instrument);
    return e;
  };
  std::vector<LibraryEntry> entries = {
      entry("regroup", "unknown", "Shaker"), entry("same", "drums", "Kick"),  entry("clear", "drums", "Kick"),
      entry("stem", "drums", "Kick"),        entry("other", "drums", "Kick"),
  };
  Choices choices;
  choices["/M"] = {
      {"regroup", {"vocals", "Take 1", std::nullopt}},
      {"same", {"drums", "Kick in", std::nullopt}},
      {"clear", {"drums", "", std::string()}},
      {"stem", {"bass", "Take 1", std::string("Sub")}},
  };
  apply_choices(entries, choices);
  EXPECT_EQ(entries[0].group, "vocals");
  // The group changed and the choice names no instrument, so "Shaker", found for the old group, is
  // dropped.
  EXPECT_FALSE(entries[0].instrument);
  EXPECT_FALSE(entries[0].track_name);  // the name is the file's own stem
  // With the group unchanged, an absent instrument leaves the analysed one in place.
  EXPECT_EQ(entries[1].instrument, "Kick");
  EXPECT_EQ(entries[1].track_name, "Kick in");
  // Here the group is unchanged as well, but the empty text clears the instrument.
  EXPECT_FALSE(entries[2].instrument);
  EXPECT_FALSE(entries[2].track_name);
  EXPECT_EQ(entries[3].group, "bass");
  EXPECT_EQ(entries[3].instrument, "Sub");
  // An id without a choice leaves the entry untouched in every field, as the comparison covers the
  // whole record.
  EXPECT_EQ(entries[4], entry("other", "drums", "Kick"));
}

}  // namespace
}  // namespace quor_core::library
