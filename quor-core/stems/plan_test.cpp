/*
 * Plans stems deliveries from small hand-built requests and checks what comes back: file and
 * folder names, groupings, lead silence, lengths, notes and refusals. Each test fills a fresh
 * setup with tracks, plans it, then often edits the same request and plans again, so later checks
 * in a test rest on the earlier edits. The expected names and numbers follow from the setup's
 * defaults unless a test clears them.
 */
#include "quor-core/stems/plan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor-core/json/value.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::stems {
namespace {

using lexicon::Group;
using stem_mix::StemKind;

// A request and its matching assets, ready to plan. The confirmed 120 BPM and A minor are why so
// many expected names end in "_120_Amin"; a test about tempo or key found elsewhere has to reset
// these first.
struct StemsPlanSetup {
  temp_dir::TempDir dir{"stems-plan"};
  StemsRequest request;
  std::vector<model::Asset> assets;

  StemsPlanSetup() {
    request.project_name = "Blue Hour";
    request.destination = dir.path();
    request.tempo = 120.0f;
    request.key = lexicon::MusicalKey{"A", lexicon::Mode::Minor};
  }
  // Adds an asset and the request track that points at it by id, so the two lists keep the same
  // order and an index into the plan's stems is the order of these calls. The returned reference
  // lasts until the next call, since push_back may move the assets.
  model::Asset& track(std::string id, std::string name, Group group) {
    assets.push_back(assets::audio_asset(id, id + ".wav"));
    assets.back().abs_path = dir.path() / (id + ".wav");
    request.tracks.push_back({.asset_id = id, .name = std::move(name), .group = group, .pair_with = {}});
    return assets.back();
  }
  // Plans the request as it stands now. An error is recorded as a test failure and an empty plan
  // comes back; tests that need the error itself call the planner directly.
  StemsPlan planned() {
    auto p = plan(request, assets);
    EXPECT_TRUE(p) << p.error().display();
    return p ? std::move(*p) : StemsPlan{};
  }
};

std::vector<std::string> files_of(const std::vector<SumItem>& sums) {
  std::vector<std::string> out;
  for (const auto& s : sums) out.push_back(s.file);
  return out;
}

// Matches the start of a note, because many notes go on to carry names, sizes or times.
bool has_note(const StemsPlan& plan, std::string_view start) {
  return std::any_of(plan.notes.begin(), plan.notes.end(),
                     [&](const auto& n) { return n.starts_with(start); });
}

TEST(StemsPlanning, OneFilePerTrackByDefault) {
  StemsPlanSetup s;
  s.track("k", "Kick_In", Group::Drums);
  s.track("v", "Lead Vox", Group::Vocals);
  const auto plan = s.planned();
  EXPECT_EQ(plan.folder_name, "Blue Hour Stems (Zelv Audio)");
  EXPECT_EQ(plan.mode, StemMode::AllChannels);
  ASSERT_EQ(plan.stems.size(), 2u);
  // The underscore in "Kick_In" turns into a space, which leaves underscores to separate number,
  // name, tempo and key.
  EXPECT_EQ(plan.stems[0].file, "01_Kick In_120_Amin.wav");
  // With one file per track, the rendered copy is already the delivered file; grouped mode puts
  // these copies in a work folder instead.
  EXPECT_EQ(plan.part_files[1], "02_Lead Vox_120_Amin.wav");
  EXPECT_FALSE(plan.stems[0].goes_into.has_value());
  EXPECT_TRUE(plan.grouped.empty());
  EXPECT_TRUE(plan.alternates.empty());
  EXPECT_EQ(plan.tempo_source, "you confirmed it");
  // Session build items are numbered from 1, so item 0 writes 001.wav.
  EXPECT_EQ(plan.session_build.items[0].file, ".zelv/parts/001.wav");
  EXPECT_EQ(plan.session_build.out_dir, plan.out_dir);
  // Compared in frames: one minute at 48 kHz is 2,880,000.
  EXPECT_EQ(plan.length_secs * plan.sample_rate, 48000.0 * 60);
  EXPECT_TRUE(has_note(plan, "Every stem starts at bar 1 and runs 1:00.0"));
  EXPECT_FALSE(has_note(plan, "No tempo yet"));

  // A taken folder name moves to the next number; alternates in this mode only leave a note.
  std::filesystem::create_directory(s.dir.path() / "Blue Hour Stems (Zelv Audio)");
  s.request.alternates = {*stem_mix::alternate("fullMix")};
  s.request.tempo.reset();
  const auto again = s.planned();
  EXPECT_EQ(again.folder_name, "Blue Hour Stems (Zelv Audio) 2");
  EXPECT_TRUE(again.alternates.empty());
  EXPECT_TRUE(has_note(again, "Alternate mixes are made from grouped stems"));
  EXPECT_TRUE(has_note(again, "No tempo yet"));

  // A project named after its stems folder doesn't get the word twice.
  for (const auto& [name, folder] : {std::pair{"Night Drive Stems", "Night Drive Stems (Zelv Audio)"},
                                     std::pair{"night drive STEMS", "night drive STEMS (Zelv Audio)"},
                                     std::pair{"Bluestems", "Bluestems Stems (Zelv Audio)"}}) {
    // Just the separate last word "stems" counts, in any letter case. "Bluestems" merely ends in
    // those letters, so it still gets the word added.
    s.request.project_name = name;
    EXPECT_EQ(s.planned().folder_name, folder) << name;
  }
  // This plan was made before the loop changed the project name. With the confirmed tempo gone and
  // none in the files, the name goes straight from track to key.
  EXPECT_EQ(again.stems[0].file, "01_Kick In_Amin.wav");
}

// A tempo found in the files goes into the names only when the files are sure of it; a guess
// waits for the user to confirm it.
TEST(StemsPlanning, ATempoFromTheFilesNamesTheStemsOnlyWhenSure) {
  struct Case {
    music_model::Confidence each;
    std::string file;
    bool asks;
  };
  const std::vector<Case> cases = {
      {music_model::Confidence::Medium, "01_Kick In.wav", true},
      {music_model::Confidence::High, "01_Kick In_120.wav", false},
  };
  for (const auto& c : cases) {
    StemsPlanSetup s;
    // A tempo or key the user confirmed would be used in the names, so both go, leaving the files'
    // estimates as the one source.
    s.request.tempo.reset();
    s.request.key.reset();
    for (const char* id : {"k", "s"}) {
      // The id is wrapped in a string because comparing two char pointers would compare addresses,
      // not text.
      auto& a = s.track(id, id == std::string("k") ? "Kick_In" : "Snare", Group::Drums);
      a.features = features::SoundFeatures{};
      a.features->tempo = features::TempoEstimate{120.0f, c.each};
    }
    const auto plan = s.planned();
    ASSERT_FALSE(plan.stems.empty());
    EXPECT_EQ(plan.stems[0].file, c.file);
    EXPECT_EQ(has_note(plan, "No tempo yet"), c.asks);
  }
}

// Where Cutdowns found the song's structure, its tempo and key are the song's: the files' sure
// 120 BPM and C minor give way to it, and the names carry only what the two agree on.
TEST(StemsPlanning, TheSongsStructureNamesTheStemsOnlyWhereTheFilesAgree) {
  // A song structure and what should survive of it. A song at 60 does not agree with files at 120,
  // even though it is exactly half; 120.02 does, and is carried as 120. In the last case the tempo
  // matches, but the flag is false and no tempo is used.
  struct Case {
    review::SongStructure song;
    std::string file;
    std::optional<float> tempo;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {{60.0, true, "A major"}, "01_Kick In.wav", std::nullopt, std::nullopt},
      {{120.02, true, "C minor"}, "01_Kick In_120_Cmin.wav", 120.0f, "C"},
      {{120.0, false, "A major"}, "01_Kick In.wav", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    StemsPlanSetup s;
    s.request.tempo.reset();
    s.request.key.reset();
    for (const char* id : {"k", "s"}) {
      auto& a = s.track(id, id == std::string("k") ? "Kick_In" : "Snare", Group::Drums);
      a.features = features::SoundFeatures{};
      a.features->tempo = features::TempoEstimate{120.0f, music_model::Confidence::High};
      a.key = lexicon::MusicalKey{"C", lexicon::Mode::Minor};
    }
    // The same request without a structure, to show that the files alone would have named both
    // tempo and key.
    const auto files = plan(s.request, s.assets);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->stems[0].file, "01_Kick In_120_Cmin.wav") << "without a structure the files are sure";
    // Qualified because the new variable's own name already hides the function inside its
    // initializer.
    const auto plan = stems::plan(s.request, s.assets, c.song);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->stems[0].file, c.file) << c.song.key;
    EXPECT_EQ(plan->tempo, c.tempo);
    // Compares the tonic alone; the mode is covered by "Cmin" in the file name.
    EXPECT_EQ(plan->key ? std::optional(plan->key->tonic) : std::nullopt, c.key);
    EXPECT_EQ(has_note(*plan, "No tempo yet"), !c.tempo);
  }
}

TEST(StemsPlanning, TimeStampsBecomeLeadSilence) {
  StemsPlanSetup s;
  s.track("a", "A", Group::Keys).audio->time_reference = 96000;
  s.track("b", "B", Group::Keys).audio->time_reference = 96000 + 120000;
  const auto plan = s.planned();
  // Leads count from the earliest time stamp, not from zero: 96,000 becomes 0 and 216,000 becomes
  // 120,000 frames, which is 2.5 seconds at 48 kHz.
  EXPECT_EQ(plan.lead_frames, (std::vector<std::uint64_t>{0, 120000}));
  EXPECT_EQ(plan.stems[1].lead_secs, 2.5);
  // The later track sets the common length: 120,000 frames of lead plus its 2,880,000 of audio
  // make 3,000,000.
  EXPECT_EQ(plan.length_frames, 48000u * 60 + 120000);
  EXPECT_EQ(plan.had_time_stamp, (std::vector<bool>{true, true}));
  // The offset now lives in the lead frames, so the build item no longer carries the stamp.
  EXPECT_FALSE(plan.session_build.items[1].time_reference.has_value());
  EXPECT_TRUE(has_note(plan, "Stems recorded later start with silence"));

  // A picture longer than the music lengthens every stem; a frame rate alone changes nothing.
  s.request.picture = PictureInfo{.length_secs = 600.0, .start_timecode = "", .frame_rate = ""};
  const auto film = s.planned();
  EXPECT_EQ(film.length_frames, 48000u * 600);
  EXPECT_EQ(film.length_secs, 600.0);
  EXPECT_TRUE(has_note(film, "Picture length 10:00.0: every stem is at least that long."));
  s.request.picture = PictureInfo{.length_secs = std::nullopt, .start_timecode = " ", .frame_rate = "25"};
  const auto rate_only = s.planned();
  EXPECT_TRUE(rate_only.picture.has_value());
  EXPECT_EQ(rate_only.length_frames, plan.length_frames);
  // A zero length and blank text count as nothing filled in, so the whole picture entry is
  // dropped.
  s.request.picture = PictureInfo{.length_secs = 0.0, .start_timecode = " ", .frame_rate = ""};
  EXPECT_FALSE(s.planned().picture.has_value());
}

TEST(StemsPlanning, TracksFindTheirStemGroups) {
  StemsPlanSetup s;
  s.request.mode = StemMode::Grouped;
  s.track("k", "Kick", Group::Drums);
  s.track("sh", "Shaker", Group::Drums);
  s.track("t", "Tamb", Group::Unknown);
  s.track("n", "Noise", Group::Unknown);
  s.track("p", "Piano", Group::Drums);  // the user moves it to keys
  s.track("m", "Mix", Group::Reference);
  // The user's choice is keyed by asset id and wins over the group the track came with.
  s.request.group_of = {{"p", StemKind::Keys}};
  const auto plan = s.planned();
  ASSERT_EQ(plan.grouped.size(), 4u);
  EXPECT_EQ(plan.grouped[0].tracks, std::vector<std::string>{"Kick"});
  // Names refine the groups: Shaker leaves Drums for Percussion, and Tamb gets there although its
  // group is unknown. Noise gives no such hint and ends up in a stem of its own.
  EXPECT_EQ(plan.grouped[1].tracks, (std::vector<std::string>{"Shaker", "Tamb"}));
  EXPECT_EQ(plan.grouped[2].name, "Keys");
  EXPECT_EQ(plan.grouped[2].tracks, std::vector<std::string>{"Piano"});
  EXPECT_EQ(plan.grouped[3].tracks, std::vector<std::string>{"Noise"});
  EXPECT_EQ(plan.grouped[0].file, "01_Drums_120_Amin.wav");
  EXPECT_EQ(plan.grouped[2].file, "03_Keys_120_Amin.wav");  // made stems alone take numbers
  // No mix was named in the request, so the single reference track, at index 5, is taken.
  EXPECT_EQ(plan.mix_track, 5u);
  EXPECT_EQ(plan.null_against, "Mix");
  EXPECT_EQ(plan.stems[5].goes_into, "The mix the stems are checked against");
  EXPECT_EQ(plan.stems[1].goes_into, "Percussion");
  EXPECT_EQ(plan.part_files[0], ".zelv/tracks/001.wav");
  EXPECT_TRUE(has_note(plan, "The grouped stems are null-tested against \"Mix\""));
}

TEST(StemsPlanning, LayoutsAndStemsLeftUnwritten) {
  StemsPlanSetup s;
  s.request.mode = StemMode::Grouped;
  s.track("d", "Drums", Group::Drums);
  s.track("v", "Vox", Group::Vocals);
  s.request.layout = stem_mix::four_stem_layout();
  auto plan = s.planned();
  // Stems of the layout without tracks are not made and take no number.
  EXPECT_EQ(files_of(plan.grouped),
            (std::vector<std::string>{"01_Drums_120_Amin.wav", "02_Vocals_120_Amin.wav"}));
  EXPECT_TRUE(has_note(plan, "No mix to null-test against"));

  s.request.layout.pop_back();  // no Vocals stem
  plan = s.planned();
  EXPECT_EQ(plan.grouped.size(), 1u);
  EXPECT_TRUE(has_note(plan, "Not in any stem (their group isn't in the layout): Vox."));
  EXPECT_EQ(plan.stems[1].goes_into, "Only in the alternate mixes");

  s.request.layout.clear();
  s.request.write_stems = false;
  s.request.alternates = {*stem_mix::alternate("fullMix")};
  // With stems switched off, a track outside every stem is no longer worth a note, and the
  // alternates use the default naming of title, mix, tempo and key.
  plan = s.planned();
  EXPECT_TRUE(plan.grouped.empty());
  EXPECT_EQ(files_of(plan.alternates), std::vector<std::string>{"Blue Hour_Full Mix_120_Amin.wav"});
  EXPECT_FALSE(has_note(plan, "Not in any stem"));
  EXPECT_EQ(plan.stems[0].goes_into, "Only in the alternate mixes");

  // With alternates, written stems go into their own folder.
  s.request.write_stems = true;
  EXPECT_EQ(s.planned().grouped[0].file, "Stems/01_Drums_120_Amin.wav");
}

TEST(StemsPlanning, AlternateMixesAndWhatTheyAreComparedWith) {
  StemsPlanSetup s;
  s.request.mode = StemMode::Grouped;
  s.track("d", "Drums", Group::Drums);
  s.track("lv", "Lead Vox", Group::Vocals);
  s.track("bv", "BV 1", Group::Vocals);
  s.track("m", "Mix", Group::Reference);
  s.track("i", "Instrumental bounce", Group::Reference);
  auto instrumental = *stem_mix::alternate("instrumental");
  // The request names the comparison by asset id; the plan answers with the track's name and its
  // index.
  instrumental.compare_with = "i";
  auto twin = *stem_mix::alternate("noLead");
  twin.name = "Instrumental";  // named alike: numbered
  s.request.alternates = {instrumental, *stem_mix::alternate("noLead"), *stem_mix::alternate("sparse"), twin};
  s.request.alt_naming = "{title}_{mix}";
  auto plan = s.planned();
  // Four mixes were asked for, but Sparse has no tracks to sum and is skipped, leaving three.
  ASSERT_EQ(plan.alternates.size(), 3u);
  EXPECT_EQ(plan.alternates[0].tracks, std::vector<std::string>{"Drums"});
  EXPECT_EQ(plan.alternates[0].compare_with, "Instrumental bounce");
  EXPECT_EQ(plan.alternates[0].compare_track, 4u);
  EXPECT_EQ(plan.alternates[1].tracks, (std::vector<std::string>{"Drums", "BV 1"}));
  // The custom pattern has no tempo or key in it, so neither appears. The number for the second
  // "Instrumental" goes before the extension.
  EXPECT_EQ(files_of(plan.alternates),
            (std::vector<std::string>{"Blue Hour_Instrumental.wav", "Blue Hour_No Lead Vocal.wav",
                                      "Blue Hour_Instrumental 2.wav"}));
  EXPECT_TRUE(has_note(plan, "Sparse: none of its groups have tracks, so it isn't made."));
  EXPECT_EQ(plan.mix_track, 3u);  // the other reference is only compared with
  EXPECT_EQ(plan.stems[4].goes_into, "Not summed (a reference or comparison)");

  // No lead among the vocals: every vocal is left out, and the note says how to keep backing vocals.
  s.request.tracks[1].name = "Vox 2";
  plan = s.planned();
  EXPECT_EQ(plan.alternates[1].tracks, std::vector<std::string>{"Drums"});
  EXPECT_TRUE(has_note(plan, "No Lead Vocal: no vocal track is named as the lead"));

  // A mix to check against that no track plays: none, even with a single reference.
  s.request.null_against = "nothing";
  // A mix the user named but that can't be found is not replaced by a guess from the references.
  EXPECT_FALSE(s.planned().mix_track.has_value());
}

TEST(StemsPlanning, KeptReferencesOfOneNameGetTheirOwnFiles) {
  StemsPlanSetup s;
  s.request.mode = StemMode::Grouped;
  s.request.keep_reference = true;
  s.track("d", "Drums", Group::Drums);
  s.track("r1", "Mix", Group::Reference);
  s.track("r2", "mix", Group::Reference);
  s.track("r3", "Mix", Group::Reference);
  const auto plan = s.planned();
  std::vector<std::string> files;
  for (const auto& [index, file] : plan.kept_references) files.push_back(file);
  // Names are compared without regard to case, so "mix" collides with "Mix" and takes 2, yet keeps
  // its own spelling. This keeps the files apart on drives that ignore case.
  EXPECT_EQ(files,
            (std::vector<std::string>{"Reference/Mix.wav", "Reference/mix 2.wav", "Reference/Mix 3.wav"}));
  EXPECT_EQ(plan.stems[2].goes_into, "Reference (kept as it is)");
}

TEST(StemsPlanning, CarriedFieldsAndRefusedRequests) {
  StemsPlanSetup s;
  s.track("d", "Drums", Group::Drums);
  s.request.preset = "   ";
  s.request.genre = "  Ambient   pop ";
  s.request.notes = "  Call me. \n";
  s.request.tags = std::map<metadata::Field, std::string>{{metadata::Field::Title, "   "}};
  auto plan = s.planned();
  // Blank text counts as not given: the preset goes, and a tag map whose one value is blank goes
  // as a whole. Runs of spaces inside the genre shrink to one.
  EXPECT_FALSE(plan.preset.has_value());
  EXPECT_FALSE(plan.tags.has_value());
  EXPECT_EQ(plan.genre, "Ambient pop");
  EXPECT_EQ(plan.sheet_notes, "Call me.");
  const auto text = plan_json(plan);
  ASSERT_TRUE(text.has_value());
  // The raw string needs its own delimiter because the folder name ends in a bracket followed by a
  // quote, which would close a plain one early.
  EXPECT_TRUE(text->starts_with(R"x({"folderName":"Blue Hour Stems (Zelv Audio)","outDir":)x")) << *text;
  // The closing brace right after the tags shows that the engine's own fields are left out of the
  // answer.
  EXPECT_NE(text->find(R"("specFile":null,"preset":null,"tags":null})"), std::string::npos) << *text;

  // A delivery far past any drive's room is flagged, and the note saying so comes first.
  s.assets[0].audio->frames = std::numeric_limits<std::uint64_t>::max() / 4;
  // At a quarter of the 64-bit range, any frame of more than four bytes would push the byte count
  // past 64 bits, so the flag must hold even there.
  const auto huge = s.planned();
  EXPECT_TRUE(huge.space_short);
  ASSERT_FALSE(huge.notes.empty());
  EXPECT_TRUE(huge.notes[0].starts_with("Not enough space: this needs about ")) << huge.notes[0];
  EXPECT_EQ(std::count_if(huge.notes.begin(), huge.notes.end(),
                          [](const auto& n) { return n.starts_with("Not enough space"); }),
            1);
  // Back to one minute, so the refusals below come from the edits alone.
  s.assets[0].audio->frames = 48000 * 60;

  struct Case {
    const char* what;
    void (*edit)(StemsRequest&);
    const char* starts;
  };
  // Each case but the last goes one past its limit, such as 1001 tracks or 513 bytes of pattern.
  // The mode is still one file per track, so the layout and alternates limits apply even where
  // neither is used.
  const std::vector<Case> refused = {
      {"tracks", [](StemsRequest& r) { r.tracks.resize(kMaxStemTracks + 1, r.tracks[0]); },
       "That's 1001 tracks"},
      {"layout", [](StemsRequest& r) { r.layout.resize(kMaxLayoutStems + 1); }, "The layout has 65 stems"},
      {"alternates", [](StemsRequest& r) { r.alternates.resize(kMaxAlternates + 1); },
       "That's 65 alternate mixes"},
      {"pattern", [](StemsRequest& r) { r.alt_naming.assign(kMaxAltNamingBytes + 1, '{'); },
       "The naming pattern"},
      {"no tracks", [](StemsRequest& r) { r.tracks.clear(); }, "There are no tracks to build."},
  };
  for (const auto& c : refused) {
    // Edits a copy, so one broken request doesn't carry into the next case.
    auto request = s.request;
    c.edit(request);
    const auto result = stems::plan(request, s.assets);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_TRUE(result.error().display().starts_with(c.starts)) << result.error().display();
  }
}

}  // namespace
}  // namespace quor_core::stems
