/*
 * Checks the build planner by handing it made-up assets and requests and comparing the items,
 * names, sizes and notes that come back. PlanFixture holds the request, the assets and a temporary
 * destination; a test adds files, changes the profile, then calls plan(), or plan_with directly
 * when it needs the error, a mix or a song structure. Audio exists only as metadata, so its
 * lengths can be absurd, while MIDI files and usable templates are written to the temporary folder
 * because planning reads them. Many sentences are compared word for word, so rewording a note in
 * the planner means rewording it here.
 */
#include "quor-core/session/plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/zip.hpp"
#include "quor-core/review/review.hpp"
#include "quor-core/session/reaper/template.hpp"
#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/midi_fixture.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;
using lexicon::Group;

// Starts as a valid request for a REAPER session of 24-bit files without numbers or a template,
// lacking just its tracks. Each test then changes the one thing it is about.
struct PlanFixture {
  temp_dir::TempDir dir{"plan"};
  BuildRequest request;
  std::vector<model::Asset> assets;

  // The sample rate is left empty rather than 0: empty means the planner picks its default, 48 kHz
  // in these tests, while 0 is refused.
  PlanFixture() {
    request.project_name = "Song";
    request.destination = dir.path();
    request.profile = {.daw = Daw::Reaper,
                       .sample_rate = {},
                       .format = PcmFormat::i24,
                       .number_files = false,
                       .aaf = false,
                       .template_path = {}};
  }
  // Adds a scanned audio file and the track that uses it. The reference points into the assets
  // vector, so finish editing through it before adding another asset, which may move the elements.
  // No file is created at abs_path.
  model::Asset& audio(std::string id, std::string rel, std::string track_name, Group group = Group::Unknown) {
    assets.push_back(assets::audio_asset(id, rel));
    assets.back().abs_path = dir.path() / rel;
    request.tracks.push_back(
        {.asset_id = id, .name = std::move(track_name), .group = group, .pair_with = {}});
    return assets.back();
  }
  // A failed plan is recorded as a test failure and an empty plan is returned, so the test runs
  // on; asserting the item count before indexing keeps that empty plan from being read out of
  // range.
  BuildPlan plan() {
    auto p = plan_with(request, assets, std::nullopt);
    EXPECT_TRUE(p) << p.error().display();
    return p ? std::move(*p) : BuildPlan{};
  }
};

// Any action other than a conversion reads as "(copy)", which lets one string column in the case
// tables cover both outcomes.
std::string plan_changes(const PlanItem& item) {
  const auto* c = std::get_if<PlanConvert>(&item.action);
  return c != nullptr ? c->changes : "(copy)";
}

// Each step breaks one part of the request and repairs it before the next, so the error that comes
// back can only belong to the part under test.
TEST(BuildPlanWith, StopsWithoutTracksDestinationOrRateOrUsableTemplate) {
  PlanFixture f;
  auto none = plan_with(f.request, f.assets, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), kNoTracks);

  f.audio("a", "Kick.wav", "Kick");
  // A path that doesn't exist and a path that is a regular file must give the same error, carrying
  // the path that was asked for.
  for (const fs::path& dest : {f.dir.path() / "missing", f.dir.write("file.txt", "x")}) {
    f.request.destination = dest;
    auto p = plan_with(f.request, f.assets, std::nullopt);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), QuorError::not_a_folder(dest).display());
  }
  f.request.destination = f.dir.path();
  // Zero has a sentence of its own, because the general one would offer the user "0 Hz" as a rate
  // they had chosen.
  f.request.profile.sample_rate = 0;
  auto no_rate = plan_with(f.request, f.assets, std::nullopt);
  ASSERT_FALSE(no_rate);
  EXPECT_EQ(no_rate.error().display(), kNoRate);
  // Only the rates sessions are made at: a rate of 1 Hz or of four billion is refused before any work.
  for (const std::uint32_t rate : {1u, 22050u, 4'000'000'000u}) {
    f.request.profile.sample_rate = rate;
    auto refused = plan_with(f.request, f.assets, std::nullopt);
    ASSERT_FALSE(refused) << rate;
    EXPECT_EQ(refused.error().display(), fmt::format(fmt::runtime(kOtherRate), rate));
  }
  // The other side of the refusals above: every rate in the list must plan, so a rate can't be
  // added to kSessionRates without the planner taking it.
  for (const std::uint32_t rate : kSessionRates) {
    f.request.profile.sample_rate = rate;
    EXPECT_TRUE(plan_with(f.request, f.assets, std::nullopt)) << rate;
  }
  // Back to the default rate, so that the absent template is the only thing left to fail on.
  f.request.profile.sample_rate = std::nullopt;
  f.request.profile.template_path = "/templates/Mine.RPP";
  auto templated = plan_with(f.request, f.assets, std::nullopt);
  ASSERT_FALSE(templated);
  EXPECT_EQ(templated.error().display(),
            "The template /templates/Mine.RPP isn't there any more. Choose it again.");
}

TEST(BuildPlanWith, AChosenTemplateIsInspectedAndNoted) {
  PlanFixture f;
  f.audio("a", "Kick.wav", "Kick", Group::Drums);
  f.request.destination = f.dir.path();
  // The template runs at 44.1 kHz and the request names no rate, so the session's 48 kHz has to
  // replace it and the note has to say so. ISBUS 1 1 opens a folder in a REAPER project, which is
  // why the note calls "Drum Bus" a folder.
  f.request.profile.template_path = f.dir.write("Mine.RPP",
                                                "<REAPER_PROJECT 0.1\n  SAMPLERATE 44100 0 0\n  <TRACK\n    "
                                                "NAME \"Drum Bus\"\n    ISBUS 1 1\n  >\n>\n");
  auto plan = plan_with(f.request, f.assets, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_TRUE(plan->template_info);
  EXPECT_EQ(plan->template_info->name, "Mine");
  ASSERT_EQ(plan->template_info->routes.size(), 1u);
  EXPECT_EQ(plan->template_info->routes[0].to, "Drum Bus");
  // Counting, rather than searching, also catches the same sentence being added twice.
  EXPECT_EQ(std::ranges::count(plan->notes,
                               "Your template \"Mine\" is kept, with the tracks added and its sample "
                               "rate set to 48 kHz: Drums → folder \"Drum Bus\"."),
            1);
}

// What the sentence promises is what the written project holds: a group of one part at the top
// level, a larger one in a new folder, the session's tempo in place of the template's.
TEST(BuildPlanWith, TheTemplateSentenceSaysWhatTheProjectGets) {
  // Three groups take three different routes: Drums finds a matching track in the template, Keys
  // has two parts and gets a new folder, and Bass has one part and gets a plain track.
  PlanFixture f;
  f.audio("a", "Kick.wav", "Kick", Group::Drums);
  f.audio("b", "Bass.wav", "Bass", Group::Bass);
  f.audio("c", "Keys 1.wav", "Keys 1", Group::Keys);
  f.audio("d", "Keys 2.wav", "Keys 2", Group::Keys);
  f.request.tempo = 120.0f;
  // "Vox" opens a folder and "Vox Verb" closes it with ISBUS 2 -1, so "Drum Bus" stands at the top
  // level. It has no ISBUS line and holds no tracks, and the note therefore says bus where the
  // previous test says folder.
  f.request.profile.template_path = f.dir.write(
      "Band.RPP",
      "<REAPER_PROJECT 0.1\n  TEMPO 100 4 4\n  SAMPLERATE 44100 0 0\n  <TRACK\n    NAME \"Vox\"\n    ISBUS 1 "
      "1\n  >\n"
      "  <TRACK\n    NAME \"Vox Verb\"\n    ISBUS 2 -1\n  >\n  <TRACK\n    NAME \"Drum Bus\"\n  >\n>\n");
  const auto plan = f.plan();
  EXPECT_EQ(std::ranges::count(
                plan.notes,
                "Your template \"Band\" is kept, with the tracks added, its tempo set to 120 BPM and "
                "its sample rate to 48 kHz: Drums → bus \"Drum Bus\"; Keys in new folders; Bass on a "
                "track of its own."),
            1)
      << fmt::format("{}", fmt::join(plan.notes, "\n"));
  // The same plan is now written into the same template, so the sentence and the project text are
  // checked against each other and can't drift apart.
  const auto project = templates::rpp::read(*f.request.profile.template_path);
  ASSERT_TRUE(project) << project.error().display();
  const std::string text = templates::rpp::inject(plan, *project);
  // Only the tempo and the rate change on these lines; the template's 4 4 and the trailing zeros
  // must come through as they were.
  EXPECT_NE(text.find("  TEMPO 120 4 4\n  SAMPLERATE 48000 0 0\n"), std::string::npos) << text;
  // ISBUS 0 0 marks an ordinary track, as the note promises for Bass, and ISBUS 1 1 on the next
  // check marks the start of the new Keys folder.
  EXPECT_NE(text.find("    NAME \"Bass\"\n    PEAKCOL 33529667\n    ISBUS 0 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    NAME \"Keys\"\n    PEAKCOL 24892297\n    ISBUS 1 1\n"), std::string::npos) << text;
}

// A session built before serves as a template with its own audio in it: a new part planned under
// the name of one of its files takes the next free name, so the template's clip keeps its audio.
TEST(BuildPlanWith, ATemplatesOwnFilesKeepTheirNames) {
  PlanFixture f;
  f.request.profile.daw = Daw::Bitwig;
  f.request.profile.number_files = true;
  f.audio("a", "Bass.wav", "Bass", Group::Bass);
  f.audio("b", "Keys.wav", "Keys", Group::Keys);
  const fs::path tpl = f.dir.path() / "Old.dawproject";
  {
    // O_EXCL makes the open fail if the file already exists, so the archive is sure to start
    // empty. The descriptor is handed to files::Fd at once.
    auto zip =
        zip::Writer::open(files::Fd(::open(tpl.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)), tpl);
    ASSERT_TRUE(zip) << zip.error().display();
    const std::string project =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project version=\"1.0\">\n"
        "  <Structure/>\n</Project>\n";
    // The first audio entry differs from the planned "Audio/01 Bass.wav" in case alone, in the
    // folder as well as in the name, and must still count as taken. The second is close to
    // "Audio/02 Keys.wav" but not equal, so it must not push that name aside. Four bytes are
    // enough, as the names are what matters here.
    for (const auto& [name, bytes] : {std::pair{"project.xml", project},
                                      {"audio/01 BASS.wav", "RIFF"},
                                      {"Audio/02 Keys 2.wav", "RIFF"}}) {
      ASSERT_TRUE(zip->start_file(name, {}));
      ASSERT_TRUE(zip->write(std::as_bytes(std::span(bytes))));
    }
    ASSERT_TRUE(zip->finish());
  }
  f.request.profile.template_path = tpl;
  const auto plan = f.plan();
  ASSERT_EQ(plan.items.size(), 2u);
  // Number 01 stays with the track and the free name is found by a suffix after it, so the clash
  // doesn't shift the numbering of the files that follow.
  EXPECT_EQ(plan.items[0].file, "Audio/01 Bass 2.wav");
  EXPECT_EQ(plan.items[1].file, "Audio/02 Keys.wav");
}

TEST(BuildPlanWith, NamesAreNumberedAndNeverTakenTwice) {
  struct Case {
    bool numbered;
    std::vector<std::string> names;
    std::vector<std::string> files;
  };
  // With numbers, two tracks called Kick already differ and need no suffix. Without them, names
  // are compared regardless of case: "kick" becomes "kick 2", which then takes the name the third
  // track asked for, so that one ends as "Kick 2 2". In the last case ":" and "?" turn into dashes
  // and a name of spaces becomes "Untitled".
  const std::vector<Case> cases = {
      {false, {"Kick", "Kick"}, {"Audio/Kick.wav", "Audio/Kick 2.wav"}},
      {true, {"Kick", "Kick"}, {"Audio/01 Kick.wav", "Audio/02 Kick.wav"}},
      {false, {"Kick", "kick", "Kick 2"}, {"Audio/Kick.wav", "Audio/kick 2.wav", "Audio/Kick 2 2.wav"}},
      {false, {"Snare: top?", "  "}, {"Audio/Snare- top-.wav", "Audio/Untitled.wav"}},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.profile.number_files = c.numbered;
    // Ids and scanned paths are made distinct from the index, leaving the track names as the only
    // thing that can clash.
    for (std::size_t i = 0; i < c.names.size(); ++i)
      f.audio("a" + std::to_string(i), fmt::format("{}.wav", i), c.names[i]);
    const auto plan = f.plan();
    ASSERT_EQ(plan.items.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(plan.items[i].file, c.files[i]);
  }

  // A missing file uses no number, and a MIDI file continues the numbers and the taken names.
  PlanFixture f;
  f.request.profile.number_files = true;
  // This track comes first but names no scanned asset, so if it used up a number, B.wav below
  // would become 02.
  f.request.tracks.push_back({.asset_id = "gone", .name = "A", .group = Group::Unknown, .pair_with = {}});
  f.audio("b", "B.wav", "B");
  f.audio("c", "C.wav", "Bass");
  auto& midi = f.assets.emplace_back();
  midi.id = "m";
  midi.rel_path = "Bass.mid";
  midi.kind = model::AssetKind::Midi;
  // The length is given because the bytes contain zeros, which would end a plain C string after
  // "MThd". The 14 bytes are a header declaring no tracks, and that is enough for the file to be
  // planned.
  midi.abs_path = f.dir.write("Bass.mid", std::string("MThd\0\0\0\6\0\0\0\0\1\xE0", 14));
  midi.size_bytes = 14;
  f.request.tracks.push_back({.asset_id = "m", .name = "Bass", .group = Group::Bass, .pair_with = {}});
  auto plan = f.plan();
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].file, "Audio/01 B.wav");
  EXPECT_EQ(plan.items[1].file, "Audio/02 Bass.wav");
  ASSERT_EQ(plan.midi.size(), 1u);
  // The MIDI file takes 03 after the two audio files, and the number alone already sets it apart
  // from "02 Bass".
  EXPECT_EQ(plan.midi[0].file, "MIDI/03 Bass.mid");
  // Without numbers the MIDI file clashes with the audio track called Bass. It becomes "Bass 2"
  // although its folder and extension differ, because audio and MIDI draw on one set of taken
  // names.
  f.request.profile.number_files = false;
  plan = f.plan();
  ASSERT_EQ(plan.midi.size(), 1u);
  EXPECT_EQ(plan.midi[0].file, "MIDI/Bass 2.mid");
  EXPECT_EQ(plan.notes.front(), "1 file can't be read and will be left out.");
}

// Each case starts from the fixture's stock file, a 24-bit mono WAV at 48 kHz, edits its metadata
// and names the target. The wording must list just what changes, with the rate before the bit
// depth.
TEST(BuildPlanWith, CopyOrConvertWithTheChangesWorded) {
  struct Case {
    const char* what;
    void (*edit)(model::Asset&);
    PcmFormat format;
    std::optional<std::uint32_t> rate;
    std::string changes;
  };
  const std::vector<Case> cases = {
      {"24-bit WAV at 48 kHz", [](model::Asset&) {}, PcmFormat::i24, {}, "(copy)"},
      {"to float", [](model::Asset&) {}, PcmFormat::f32, {}, "24-bit → 32-bit float"},
      {"to 44.1 kHz 16-bit", [](model::Asset&) {}, PcmFormat::i16, 44100,
       "48 kHz → 44.1 kHz, 24-bit → 16-bit"},
      {"truncated",
       [](model::Asset& a) {
         // Rate, depth and container already match the target, so the issue alone turns a plain
         // copy into a rewrite.
         a.issues.push_back({"truncated", "Cut short.", model::IssueSeverity::Warning, false});
       },
       PcmFormat::i24,
       {},
       "rewritten with a correct header"},
      {"AIFF",
       [](model::Asset& a) { a.container = model::Container::Aiff; },
       PcmFormat::i24,
       {},
       "AIFF → WAV"},
      {"RF64",
       [](model::Asset& a) { a.container = model::Container::Rf64; },
       PcmFormat::i24,
       {},
       "RF64 → WAV"},
      {"float source",
       [](model::Asset& a) {
         // A float source without a bit depth is worded as 32-bit, whereas the integer source in
         // the next case is worded as "0-bit" when its depth is unknown.
         a.audio->sample_format = model::SampleFormat::Float;
         a.audio->bits_per_sample = std::nullopt;
       },
       PcmFormat::i24,
       {},
       "32-bit float → 24-bit"},
      {"unknown bits",
       [](model::Asset& a) { a.audio->bits_per_sample = std::nullopt; },
       PcmFormat::i24,
       {},
       "0-bit → 24-bit"},
      {"MP3 of unknown length",
       [](model::Asset& a) {
         // For a compressed file the codec name stands where the bit depth would, and neither the
         // container nor the unknown length adds anything to the text.
         a.container = model::Container::Mp3;
         a.audio->codec = "MP3";
         a.audio->sample_format = model::SampleFormat::Compressed;
         a.audio->bits_per_sample = std::nullopt;
         a.audio->frames = std::nullopt;
       },
       PcmFormat::i24,
       {},
       "MP3 → 24-bit"},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.profile.format = c.format;
    f.request.profile.sample_rate = c.rate;
    // A case without a rate leaves the profile's rate empty, so the source's 48 kHz already
    // matches and no rate change is worded.
    c.edit(f.audio("a", "Kick.wav", "Kick"));
    const auto plan = f.plan();
    ASSERT_EQ(plan.items.size(), 1u) << c.what;
    EXPECT_EQ(plan_changes(plan.items[0]), c.changes) << c.what;
    // The one item must be counted as either a copy or a conversion, never as both or neither.
    EXPECT_EQ(plan.copies + plan.conversions, 1u) << c.what;
  }

  // Sizes are worked out for the target and not for the source, so this plan changes both the rate
  // and the depth.
  PlanFixture f;
  f.request.profile.sample_rate = 44100;
  f.request.profile.format = PcmFormat::i16;
  f.audio("a", "Kick.wav", "Kick");
  auto& mp3 = f.audio("b", "Pad.mp3", "Pad");
  mp3.audio->sample_format = model::SampleFormat::Compressed;
  mp3.audio->frames = std::nullopt;
  const auto plan = f.plan();
  EXPECT_EQ(plan.items[0].frames, 44100u * 60);
  // The 2,880,000 source frames become 2,646,000 at 44.1 kHz; at two bytes each plus 1024 for the
  // file's own overhead that makes 5,293,024 bytes.
  EXPECT_EQ(plan.items[0].bytes, 44100u * 60 * 2 + 1024);
  // A compressed file of unknown length is planned with no frames and only the 1024 bytes of
  // overhead. Unlike a file known to hold 0 frames, it stays in the plan.
  EXPECT_EQ(plan.items[1].frames, 0u);
  EXPECT_EQ(plan.items[1].bytes, 1024u);
  // Both files are at 48 kHz, so the MP3 is counted in both notes too. The note about the rate
  // comes before the one about the format.
  EXPECT_EQ(plan.notes[0],
            "2 files will be converted to 44.1 kHz. Zelv uses a high-quality converter; the originals are "
            "untouched.");
  EXPECT_EQ(plan.notes[1], "2 files will be written as 16-bit WAV.");
}

// The left half is the same mono file in every case, and the edit is applied to the right half. An
// empty note means the pair is expected to join.
TEST(BuildPlanWith, PairsJoinOnlyMonoHalvesOfOneRateAndOthersStayTwoTracks) {
  struct Case {
    const char* what;
    void (*edit)(model::Asset&);
    std::vector<std::string> names;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"mono partner", [](model::Asset&) {}, {"Gtr"}, ""},
      {"stereo partner",
       [](model::Asset& a) { a.audio->channels = 2; },
       {"Gtr L", "Gtr R"},
       "Gtr L.wav and Gtr R.wav can't be joined into one stereo track (Gtr R.wav isn't mono), so they go in "
       "as two tracks."},
      {"partner at another rate",
       [](model::Asset& a) { a.audio->sample_rate = 44100; },
       {"Gtr L", "Gtr R"},
       "Gtr L.wav and Gtr R.wav can't be joined into one stereo track (Gtr L.wav is at 48 kHz and Gtr R.wav "
       "at 44.1 kHz), so they go in as two tracks."},
      {"partner without audio facts",
       [](model::Asset& a) { a.audio = std::nullopt; },
       {"Gtr"},
       "Gtr L.wav can't be joined with Gtr R.wav, which can't be read as audio, so it goes in alone."},
      {"stereo partner without audio",
       [](model::Asset& a) {
         // Having no audio is reported ahead of having two channels: the note must not say "isn't
         // mono". The missing half gives no second track, since there is nothing to put on it.
         a.audio->channels = 2;
         a.audio->frames = 0;
       },
       {"Gtr L"},
       "Gtr L.wav can't be joined with Gtr R.wav, which has no audio, so it goes in alone."},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.profile.daw = Daw::Bitwig;
    f.audio("l", "Gtr L.wav", "Gtr", Group::Guitars);
    // The right half is known only through pair_with and has no track of its own in the request.
    // When the join fails, the planner has to make the second track itself.
    f.request.tracks.back().pair_with = "r";
    auto right = assets::audio_asset("r", "Gtr R.wav");
    // One second longer than the left half, so a joined item shows which length wins: it must take
    // the longer, 61 s, or the end of the right side would be lost.
    right.audio->frames = 48000 * 61;
    c.edit(right);
    f.assets.push_back(right);
    const auto plan = f.plan();
    ASSERT_EQ(plan.items.size(), c.names.size()) << c.what;
    const bool joined = c.note.empty();
    EXPECT_EQ(plan.items[0].joined, joined) << c.what;
    // Joined means two channels; otherwise the first item is the left half by itself, still mono
    // and 60 s long.
    EXPECT_EQ(plan.items[0].channels, joined ? 2 : 1) << c.what;
    EXPECT_EQ(plan.items[0].frames, joined ? 48000u * 61 : 48000u * 60) << c.what;
    EXPECT_EQ(plan_changes(plan.items[0]).starts_with("left + right joined into stereo"), joined) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(plan.items[i].name, c.names[i]) << c.what;
    // The second track must be a full item of its own, with its own source and file name, and must
    // not still carry a pair source, which would bring the same audio in twice.
    if (c.names.size() == 2) {
      EXPECT_EQ(plan.items[1].source_rel, "Gtr R.wav") << c.what;
      EXPECT_EQ(plan.items[1].file, "Audio/Gtr R.wav") << c.what;
      EXPECT_FALSE(plan.items[1].pair_source) << c.what;
    }
    // The reason is given once when the join fails; for a joined pair the count is of the empty
    // string, so no blank note may appear either.
    EXPECT_EQ(std::ranges::count(plan.notes, c.note), joined ? 0 : 1) << c.what;
  }
}

TEST(BuildPlanWith, StaggeredStemsAndTimeReferencesThatDoNotWrap) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint64_t>> refs;  // at 48 kHz
    std::vector<double> positions;
  };
  // Positions count from the earliest reference present. In the second case that is 96000, so the
  // last stem sits at (480000 - 96000) / 48000 = 8 s, and the stem without a reference doesn't
  // pull the origin down to 0. A spread of 86400 s is not taken as an arrangement, and everything
  // goes to 0. The ull suffix is needed because 48000 * 86400 overflows a 32-bit int.
  const std::vector<Case> cases = {
      {"0, 2 and 10 s", {0, 96000, 480000}, {0, 2, 10}},
      {"one without a reference sits at 0", {96000, std::nullopt, 480000}, {0, 0, 8}},
      {"all at one start", {96000, 96000}, {0, 0}},
      {"a spread of a day", {0, 48000ull * 86400}, {0, 0}},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.profile.daw = Daw::FlStudio;
    for (std::size_t i = 0; i < c.refs.size(); ++i)
      f.audio(fmt::format("a{}", i), fmt::format("{}.wav", i), fmt::format("T{}", i)).audio->time_reference =
          c.refs[i];
    const auto plan = f.plan();
    ASSERT_EQ(plan.items.size(), c.positions.size()) << c.what;
    for (std::size_t i = 0; i < c.positions.size(); ++i)
      EXPECT_EQ(plan.items[i].position_secs, c.positions[i]) << c.what;
    // In these cases the last stem is the latest one, so its position tells whether the note about
    // different start times is expected.
    const bool staggered = c.positions.back() > 0;
    EXPECT_EQ(!plan.notes.empty() && plan.notes[0].starts_with("These stems start at different times"),
              staggered)
        << c.what;
  }

  PlanFixture f;
  // Going from 48 to 96 kHz doubles every count, which pushes the values below past 64 bits unless
  // the arithmetic saturates.
  f.request.profile.sample_rate = 96000;
  auto& near_max = f.audio("a", "Late.wav", "Late");
  near_max.audio->time_reference = std::numeric_limits<std::uint64_t>::max() - 5;
  // A third of the maximum doubles without overflowing, so the frame count must stay exact. Three
  // bytes a frame then come to twice the maximum, and the byte count is the one that has to
  // saturate.
  near_max.audio->frames = std::numeric_limits<std::uint64_t>::max() / 3;
  const auto plan = f.plan();
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].time_reference,
            std::numeric_limits<std::uint64_t>::max());  // saturated, not wrapped
  EXPECT_EQ(plan.items[0].frames, std::numeric_limits<std::uint64_t>::max() / 3 * 2);
  EXPECT_EQ(plan.items[0].bytes, std::numeric_limits<std::uint64_t>::max());
  // A saturated size must still compare as larger than the free space; a wrapped one could look
  // small enough to fit.
  EXPECT_TRUE(plan.space_short);
  EXPECT_TRUE(plan.notes[0].starts_with("Not enough space: this needs about ")) << plan.notes[0];

  PlanFixture g;
  g.request.profile.sample_rate = 44100;
  g.audio("a", "A.wav", "A").audio->time_reference = 48001;  // 44101.9... rounds to 44101
  g.assets.back().audio->frames = 1;                         // 0.91875 frames rounds up to 1
  const auto small = g.plan();
  EXPECT_EQ(small.items[0].time_reference, 44101u);
  EXPECT_EQ(small.items[0].frames, 1u);
}

TEST(BuildPlanWith, EachDawGivesItsSessionFoldersAndAaf) {
  struct Case {
    Daw daw;
    bool aaf;
    SessionKind kind;
    std::optional<std::string> session_file;
    std::optional<std::string> aaf_file;
    std::string file;
  };
  // Cubase and Logic get an AAF beside the session without asking for it. Pro Tools gets the AAF
  // as its session file, so aaf_file stays empty and the file isn't listed twice. Other has no
  // session file and gets an AAF only when the profile asks.
  const std::vector<Case> cases = {
      {Daw::Reaper, false, SessionKind::Rpp, "Song.RPP", {}, "Audio/Kick.wav"},
      {Daw::Cubase, false, SessionKind::DawProject, "Song.dawproject", "Song.aaf", "Audio/Kick.wav"},
      {Daw::Logic, false, SessionKind::Fcpxml, "Song.fcpxml", "Song.aaf", "Audio/Kick.wav"},
      {Daw::ProTools, false, SessionKind::Aaf, "Song.aaf", {}, "Audio Files/Kick.wav"},
      {Daw::Ableton, false, SessionKind::Als, "Song.als", {}, "Samples/Imported/Kick.wav"},
      {Daw::Other, false, SessionKind::StemsFolder, {}, {}, "Audio/Kick.wav"},
      {Daw::Other, true, SessionKind::StemsFolder, {}, "Song.aaf", "Audio/Kick.wav"},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.profile.daw = c.daw;
    f.request.profile.aaf = c.aaf;
    f.audio("a", "Kick.wav", "Kick");
    const auto plan = f.plan();
    EXPECT_EQ(plan.session, c.kind);
    EXPECT_EQ(plan.session_file, c.session_file);
    EXPECT_EQ(plan.aaf_file, c.aaf_file);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].file, c.file);
    EXPECT_EQ(plan.folder_name, "Song (Zelv Audio)");
    // The AAF note must be there exactly when aaf_file is set, and as the last note. For Pro
    // Tools, whose session is itself an AAF, it must be missing.
    EXPECT_EQ(c.aaf_file.has_value(),
              !plan.notes.empty() && plan.notes.back().starts_with("An AAF of the session"));
  }
  // An existing folder of that name is left alone and the plan moves on to the next free name.
  PlanFixture taken;
  fs::create_directory(taken.dir.path() / "Song (Zelv Audio)");
  taken.audio("a", "Kick.wav", "Kick");
  EXPECT_EQ(taken.plan().folder_name, "Song (Zelv Audio) 2");
}

// A tempo counts as confirmed only when the requested value itself is used. When it is out of
// range and the MIDI file's tempo steps in, the plan must not claim the user chose it.
TEST(BuildPlanWith, TempoKeyAndTextsFromTheRequestFirst) {
  struct Case {
    std::optional<float> request;
    std::optional<float> planned;
    bool confirmed;
  };
  // The files carry no tempo of their own, so the MIDI file's 120 BPM is the fallback.
  const std::vector<Case> cases = {
      {10.0f, 120.0f, false}, {1500.0f, 120.0f, false}, {20.0f, 20.0f, true},
      {999.0f, 999.0f, true}, {120.4f, 120.4f, true},   {std::nullopt, 120.0f, false},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    f.request.tempo = c.request;
    // Outer spaces are trimmed and inner runs become one space, giving "Dark ambient"; a mood of
    // nothing but spaces counts as not given.
    f.request.genre = "  Dark   ambient ";
    f.request.mood = "   ";
    f.audio("a", "Kick.wav", "Kick");
    auto& midi = f.assets.emplace_back();
    midi.id = "m";
    midi.rel_path = "Bass.mid";
    midi.kind = model::AssetKind::Midi;
    // One track holding only a tempo of 500000 us a quarter note.
    midi.abs_path = f.dir.write(
        "Bass.mid",
        std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x0b\0\xFF\x51\x03\x07\xA1\x20\0\xFF\x2F\0", 33));
    f.request.tracks.push_back({.asset_id = "m", .name = "Bass", .group = Group::Bass, .pair_with = {}});
    const auto plan = f.plan();
    EXPECT_EQ(plan.tempo, c.planned);
    EXPECT_EQ(plan.tempo_confirmed, c.confirmed);
    EXPECT_EQ(plan.genre, "Dark ambient");
    EXPECT_EQ(plan.mood, std::nullopt);
    EXPECT_FALSE(plan.key_confirmed);
    ASSERT_GE(plan.notes.size(), 1u);
    EXPECT_EQ(
        plan.notes[0],
        "1 MIDI file goes in the MIDI folder and on MIDI tracks with their notes. MIDI holds the notes, not "
        "the sound: choose an instrument for each track.");
    // A request of 120.4 is only 0.4 BPM from the file's 120 and must stay without a note, while
    // 20 and 999 each need one.
    const bool off = c.planned && std::abs(*c.planned - 120.0f) > 0.5f;
    EXPECT_EQ(plan.notes.size(), off ? 2u : 1u);
    if (off && plan.notes.size() == 2) {
      EXPECT_EQ(plan.notes[1],
                fmt::format("Written at a different tempo from the session ({} BPM): Bass.mid (120 "
                            "BPM). The notes play at the session tempo.",
                            numbers::shortest_text(static_cast<double>(*c.planned))));
    }
  }
}

// The Deliver form's "From the files" is the Check step's answer: the same review of the same files
// (the drums heard together, not one by one), and with the song's structure, the structure's.
TEST(BuildPlanWith, TheTempoAndKeyAreTheChecksAnswer) {
  PlanFixture f;
  for (const char* name : {"Snare", "Kick"}) {
    auto& a = f.audio(name, fmt::format("{}.wav", name), name, Group::Drums);
    // The review is given the assets and not the tracks, so the group has to be set on the asset's
    // own label as well as on the track.
    a.label.group = Group::Drums;
    a.features.emplace();
    // Each file claims 75 BPM while its onsets, every 10 frames at 25 a second, are 0.4 s apart.
    // The two sources are an octave apart, so hearing the drums together can matter to the answer.
    a.features->tempo = features::TempoEstimate{75.0f, music_model::Confidence::Medium};
    a.features->onsets.assign(750, 0);  // a hit every 10 frames at 25 a second: 150 BPM
    for (std::size_t i = 0; i < a.features->onsets.size(); i += 10) a.features->onsets[i] = 200;
  }
  auto& keys = f.audio("keys", "Keys.wav", "Keys", Group::Keys);
  keys.key = lexicon::MusicalKey{"C", lexicon::Mode::Minor};

  // The expected values come from running the review itself rather than from written numbers, so a
  // change in its detectors moves both sides and only a difference between the plan and the Check
  // step fails.
  const auto check = review::review(review::in_review_order(f.assets), review::standard_detectors()).session;
  ASSERT_TRUE(check.tempo && check.key);
  const auto plan = f.plan();
  EXPECT_EQ(plan.tempo, check.tempo->value);
  EXPECT_EQ(plan.tempo_confidence, check.tempo->confidence);
  EXPECT_EQ(plan.key, check.key->value);

  // Both values differ from what the files suggest, C minor for the keys and 75 or 150 BPM for the
  // drums, so a match can only come from the structure. The key arrives as text and must be read
  // into a MusicalKey.
  const review::SongStructure song{.tempo = 60.0, .grid = true, .key = "A major"};
  const auto told =
      review::review(review::in_review_order(f.assets), review::standard_detectors(), song).session;
  auto with_song = plan_with(f.request, f.assets, std::nullopt, song);
  ASSERT_TRUE(with_song);
  EXPECT_EQ(with_song->tempo, 60.0f);
  EXPECT_EQ(with_song->tempo_confidence, told.tempo->confidence);
  EXPECT_EQ(with_song->key, (lexicon::MusicalKey{"A", lexicon::Mode::Major}));
  EXPECT_EQ(with_song->key_confidence, music_model::Confidence::Medium);
  EXPECT_EQ(told.key->value, with_song->key);
}

TEST(BuildPlanWith, MidiTempoChangesGoInTheTempoMapOrAreNoted) {
  const std::string note =
      "The session keeps one tempo, so these tempo changes aren't carried over: Song.mid "
      "(128, 64, 200, 72 BPM). Set them again in the DAW if the music needs them.";
  struct Case {
    Daw daw;
    bool carried;
  };
  // The DAW decides: the first three get a session that holds a tempo map, while Logic and Pro
  // Tools get the note instead. A change must land in exactly one of the two places.
  for (const auto& c : {Case{Daw::Reaper, true}, Case{Daw::Bitwig, true}, Case{Daw::Ableton, true},
                        Case{Daw::Logic, false}, Case{Daw::ProTools, false}}) {
    PlanFixture f;
    f.request.profile.daw = c.daw;
    f.audio("a", "Kick.wav", "Kick");
    auto& midi = f.assets.emplace_back();
    midi.id = "m";
    midi.rel_path = "Song.mid";
    midi.kind = model::AssetKind::Midi;
    midi.abs_path = f.dir.write("Song.mid", std::string(midi_fixture::kTempoChangesMidi));
    f.request.tracks.push_back({.asset_id = "m", .name = "Song", .group = Group::Keys, .pair_with = {}});
    const auto plan = f.plan();
    const auto daw = fmt::format("{}", static_cast<int>(c.daw));
    ASSERT_EQ(plan.midi.size(), 1u) << daw;
    // The file's first tempo becomes the session's either way; only the later changes depend on
    // the DAW.
    EXPECT_EQ(plan.tempo, 128.0f) << daw;
    EXPECT_EQ(std::ranges::count(plan.notes, note), c.carried ? 0 : 1)
        << daw << "\n"
        << fmt::format("{}", fmt::join(plan.notes, "\n"));
    // Three and not four entries: the opening 128 BPM is the session tempo and isn't repeated as a
    // change.
    ASSERT_EQ(plan.tempo_changes.size(), c.carried ? 3u : 0u) << daw;
    if (!c.carried) continue;
    EXPECT_DOUBLE_EQ(plan.tempo_changes[0].beat, 1.0);
    // Seconds add up beat by beat at the tempo in force: one beat at 128 BPM is 0.46875 s and one
    // at 64 BPM is 0.9375 s, so this change falls at 1.40625 s.
    EXPECT_DOUBLE_EQ(plan.tempo_changes[1].secs, 60.0 / 128 + 60.0 / 64);
    EXPECT_DOUBLE_EQ(plan.tempo_changes[2].beat, 3.0);
    // MIDI stores whole microseconds per quarter note and 72 BPM would need 833333.33, so the
    // value read back is slightly off and needs a tolerance.
    EXPECT_NEAR(plan.tempo_changes[2].bpm, 72.0, 1e-4);
  }
}

// A damaged MIDI file's tempo of 60,000,000 BPM (1 us a beat) is no session's tempo: the next
// file's tempo is taken, the odd one is named, and a tempo map running there is not carried.
TEST(BuildPlanWith, AMidiTempoNoSessionCanHoldStaysOut) {
  const auto add_midi = [](PlanFixture& f, const char* id, const char* name, const std::string& bytes) {
    auto& midi = f.assets.emplace_back();
    midi.id = id;
    midi.rel_path = fmt::format("{}.mid", name);
    midi.kind = model::AssetKind::Midi;
    midi.abs_path = f.dir.write(midi.rel_path, bytes);
    f.request.tracks.push_back({.asset_id = id, .name = name, .group = Group::Keys, .pair_with = {}});
  };
  // The three tempo bytes hold 1, a single microsecond per quarter note, and 60,000,000 / 1 gives
  // the BPM seen in the notes.
  const std::string fast("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x0b\0\xFF\x51\x03\0\0\x01\0\xFF\x2F\0", 33);
  // 120 BPM, then a beat later 60,000,000.
  const std::string song(
      "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x12\0\xFF\x51\x03\x07\xA1\x20\x60\xFF\x51\x03\0\0\x01\0\xFF\x2F"
      "\0",
      40);
  const std::string not_carried =
      "The session keeps one tempo, so these tempo changes aren't carried over: Song.mid (120, 60000000 "
      "BPM). "
      "Set them again in the DAW if the music needs them.";

  // The unusable file is added first, so the planner has to pass over it to reach the 120 BPM in
  // the second.
  PlanFixture both;
  both.audio("a", "Kick.wav", "Kick");
  add_midi(both, "fast", "Fast", fast);
  add_midi(both, "song", "Song", song);
  const auto plan = both.plan();
  ASSERT_EQ(plan.midi.size(), 2u);
  EXPECT_EQ(plan.tempo, 120.0f);
  EXPECT_EQ(std::ranges::count(plan.notes,
                               "Written at a different tempo from the session (120 BPM): Fast.mid "
                               "(60000000 BPM). The notes play at the session tempo."),
            1)
      << fmt::format("{}", fmt::join(plan.notes, "\n"));

  // REAPER can hold a tempo map, yet this one is dropped as a whole because one of its tempos is
  // out of range. The opening 120 BPM is still used, and the note lists both tempos.
  PlanFixture alone;
  alone.audio("a", "Kick.wav", "Kick");
  add_midi(alone, "song", "Song", song);
  const auto map = alone.plan();
  EXPECT_EQ(map.tempo, 120.0f);
  EXPECT_TRUE(map.tempo_changes.empty());
  EXPECT_EQ(std::ranges::count(map.notes, not_carried), 1) << fmt::format("{}", fmt::join(map.notes, "\n"));
}

// A DAWproject file carries a copy of every audio file besides the one in the Audio folder: a
// session whose audio takes 60% of the drive's free space fits as a REAPER project, not as a
// DAWproject.
TEST(BuildPlanWith, ADawprojectNeedsRoomForItsOwnCopyOfTheAudio) {
  for (const Daw daw : {Daw::Reaper, Daw::Bitwig}) {
    PlanFixture f;
    f.request.profile.daw = daw;
    const auto free = free_space(f.dir.path());
    ASSERT_TRUE(free);
    auto& big = f.audio("a", "Big.wav", "Big");
    // At three bytes a frame the audio takes 60% of what is free. With a fiftieth more that is
    // about 61% for REAPER, which leaves room for the fixed 64 MiB on a drive that isn't nearly
    // full. The second copy for Bitwig brings it to about 122%, which can't fit.
    big.audio->frames = *free / 10 * 6 / 3;  // mono, 24-bit
    const auto plan = f.plan();
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.space_short, daw == Daw::Bitwig) << fmt::format("{}", fmt::join(plan.notes, "\n"));
  }
}

TEST(BuildPlanWith, LeftOutFilesAndTheQuietPlan) {
  // One copied file for a DAW without an AAF on a drive with room: nothing to say.
  PlanFixture quiet;
  quiet.request.profile.daw = Daw::Bitwig;
  quiet.audio("a", "Kick.wav", "Kick");
  // Branding whose name is only spaces and which sets nothing else counts as none. One real
  // setting, such as the accent below, is enough to keep it.
  quiet.request.branding = brand::Branding{};
  quiet.request.branding->name = "   ";
  EXPECT_EQ(quiet.plan().notes, std::vector<std::string>{});
  EXPECT_EQ(quiet.plan().branding, std::nullopt);
  quiet.request.branding->accent = "#112233";
  EXPECT_TRUE(quiet.plan().branding);

  PlanFixture f;
  f.request.profile.daw = Daw::Logic;
  // A critical issue doesn't leave the file out: it stays in the plan and is only mentioned in the
  // notes and the findings.
  f.audio("a", "Kick.wav", "Kick")
      .issues.push_back({"clipped", "Clips.", model::IssueSeverity::Critical, true});
  // Zero frames is a known length of nothing, so this file is left out with its own sentence,
  // apart from the unknown id below, which counts as unreadable.
  f.audio("silent", "Empty.wav", "Empty").audio->frames = 0;
  f.request.tracks.push_back({.asset_id = "nope", .name = "Gone", .group = Group::Unknown, .pair_with = {}});
  // "nope" names no scanned asset and adds nothing, while the repeated id gives its path twice, as
  // the check on set_aside below expects.
  f.request.set_aside = {"nope", "aside", "aside"};
  f.assets.push_back(assets::audio_asset("aside", "Old/Take.wav"));
  const auto big = f.dir.path() / "Big.mid";
  {
    std::ofstream(big).put('M');
    // One byte over the limit is enough to be refused, and the reason is quoted after the file's
    // name in the note.
    fs::resize_file(big, files::kForeignFileCap + 1);  // sparse: takes no room
  }
  for (const auto& [id, rel] : {std::pair{"big", "Big.mid"}, std::pair{"bad", "Bad.mid"}}) {
    auto& m = f.assets.emplace_back();
    m.id = id;
    m.rel_path = rel;
    m.kind = model::AssetKind::Midi;
    m.abs_path = f.dir.path() / rel;
    f.request.tracks.push_back({.asset_id = id, .name = rel, .group = Group::Keys, .pair_with = {}});
  }
  f.dir.write("Bad.mid", "RIFF");
  auto& video = f.assets.emplace_back();
  video.id = "v";
  // The path has a folder and no extension: the folder is dropped and ".mov" is added, giving
  // "Video/cut.mov", while the note still shows the path as scanned.
  video.rel_path = "Picture/cut";
  video.file_name = "cut";
  video.kind = model::AssetKind::Video;
  f.request.video = "v";
  const auto plan = f.plan();
  EXPECT_EQ(plan.set_aside, (std::vector<std::string>{"Old/Take.wav", "Old/Take.wav"}));
  ASSERT_TRUE(plan.video);
  EXPECT_EQ(plan.video->file, "Video/cut.mov");
  // The whole list is compared, so the order is fixed too: files left out come first, then
  // problems, MIDI and the picture, with the AAF last.
  EXPECT_EQ(
      plan.notes,
      (std::vector<std::string>{
          "1 file has no audio and will be left out.",
          "1 file can't be read and will be left out.",
          "1 file still has a serious problem (see Check). You can build anyway.",
          "Left out, can't be read as MIDI: Big.mid (That file is too large for Zelv to read.), Bad.mid (not "
          "a MIDI file).",
          "The picture, Picture/cut, is copied into the Video folder unchanged.",
          "An AAF of the session comes too (Song.aaf), made for Logic Pro.",
      }));
  ASSERT_FALSE(plan.findings.empty());
  EXPECT_EQ(plan.findings.back().code, "clipped");
}

// A mix of three tracks, two of which play planned files, at 98.5 BPM.
FolderMix plan_test_mix(std::string source) {
  mix::Mix m;
  m.source = std::move(source);
  m.tempo = 98.5f;
  mix::ChannelMix kick;
  kick.volume_db = -6.0f;
  kick.output = "b1";
  mix::ChannelMix bass;
  bass.mute = true;
  m.tracks = {{"t1", "Kick", std::nullopt, kick, {"Audio/Kick.wav"}},
              {"t2", "Bass", std::nullopt, bass, {"Bass.wav"}},
              {"t3", "Organ", std::nullopt, {}, {"Organ.wav"}}};
  m.buses = {{"b1", "Drum Bus", std::nullopt, "submix", {}}};
  return FolderMix{.mix = std::move(m), .folder = "/Song"};
}

TEST(BuildPlanWith, AnImportedMixReachesTheItemsItPlays) {
  PlanFixture f;
  f.audio("a", "Audio/Kick.wav", "Kick", Group::Drums);
  f.audio("b", "Bass.wav", "Bass", Group::Bass);
  f.audio("c", "Lead.wav", "Lead", Group::Vocals);
  // Kick and Bass play planned files and must receive their channels. Lead has no counterpart in
  // the mix and must stay without one, rather than get default settings.
  auto plan = plan_with(f.request, f.assets, plan_test_mix("Studio 5.1"));
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_TRUE(plan->items[0].mix && plan->items[1].mix);
  EXPECT_EQ(plan->items[0].mix->channel.volume_db, -6.0f);
  EXPECT_TRUE(plan->items[1].mix->channel.mute);
  EXPECT_FALSE(plan->items[2].mix);
  EXPECT_EQ(plan->mix_source, "Studio 5.1");
  // The mix gives the tempo since neither the request nor the files have one, and it stays
  // unconfirmed because the user didn't choose it.
  EXPECT_EQ(plan->tempo, 98.5f);
  EXPECT_FALSE(plan->tempo_confirmed);
  ASSERT_TRUE(plan->mix);
  EXPECT_EQ(plan->mix->folder, "/Song");
  ASSERT_FALSE(plan->notes.empty());
  EXPECT_EQ(plan->notes.back(),
            "The mix from Studio 5.1 comes along for 2 of 3 tracks: levels, pan, mutes and buses. Mix notes "
            "list every setting.");
  EXPECT_NE(plan_json(*plan)->find(R"("mixSource":"Studio 5.1")"), std::string::npos);

  // A DAWproject session takes plugins and sends too; a tempo asked for stays; a mix without a
  // source is named for what it is.
  f.request.profile.daw = Daw::Bitwig;
  // The requested 120 BPM must win over the mix's 98.5, while the rest of the mix still comes
  // along.
  f.request.tempo = 120.0f;
  plan = plan_with(f.request, f.assets, plan_test_mix(""));
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->tempo, 120.0f);
  EXPECT_EQ(plan->notes.back(),
            "The mix from the imported session comes along for 2 of 3 tracks: levels, pan, mutes and buses, "
            "plugins with their settings, and sends. Mix notes list every setting.");

  // A tempo no session can have stays out.
  f.request.tempo = std::nullopt;
  auto odd = plan_test_mix("Studio 5.1");
  // Only the tempo is refused; the mix and its source name stay in the plan.
  odd.mix.tempo = 5000.0f;
  plan = plan_with(f.request, f.assets, odd);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->tempo, std::nullopt);
  EXPECT_EQ(plan->mix_source, "Studio 5.1");

  // A mix that plays none of the planned files is dropped without a word.
  PlanFixture other;
  other.audio("x", "Keys.wav", "Keys");
  plan = plan_with(other.request, other.assets, plan_test_mix("Studio 5.1"));
  ASSERT_TRUE(plan) << plan.error().display();
  // Nothing of the mix may be left behind, its tempo included, or the session would run at the
  // speed of a song it doesn't contain.
  EXPECT_FALSE(plan->mix || plan->mix_source || plan->tempo || plan->items[0].mix);
  EXPECT_TRUE(plan->notes.empty());
}

TEST(BuildPlanWith, JsonKeysInThePlanOrder) {
  PlanFixture f;
  f.audio("a", "Kick.wav", "Kick", Group::Drums);
  auto text = plan_json(f.plan());
  ASSERT_TRUE(text) << text.error().display();
  std::vector<std::size_t> at;
  for (const char* key :
       {"folderName", "outDir",    "daw",         "session",        "sessionFile",  "aafFile", "sampleRate",
        "format",     "tempo",     "key",         "tempoConfirmed", "keyConfirmed", "genre",   "mood",
        "items",      "copies",    "conversions", "totalBytes",     "notes",        "video",   "midi",
        "spaceShort", "mixSource", "template",    "style"}) {
    // The closing quote and colon are part of the search, so "tempo" can't match "tempoConfirmed".
    // The first hit is taken, so a nested key of the same name written earlier would upset the
    // order check.
    const auto pos = text->find(fmt::format("\"{}\":", key));
    // A key must be present even when its value isn't set: this plan has no AAF, tempo or video,
    // and those keys are still required.
    ASSERT_NE(pos, std::string::npos) << key;
    at.push_back(pos);
  }
  EXPECT_TRUE(std::ranges::is_sorted(at)) << *text;
  // Findings are kept for the build run and the documents, and must not slip into the answer.
  EXPECT_EQ(text->find("findings"), std::string::npos);
  EXPECT_NE(
      text->find(
          R"("items":[{"assetId":"a","name":"Kick","group":"drums","sourceRel":"Kick.wav","file":"Audio/Kick.wav","action":{"type":"copy"},"channels":1)"),
      std::string::npos)
      << *text;
}

TEST(BuildPlanSupport, CollectsWhatThePlannerWorksOn) {
  std::vector<model::Asset> scanned = {assets::audio_asset("a", "A.wav"), assets::audio_asset("b", "B.wav"),
                                       assets::audio_asset("m", "M.mid"), assets::audio_asset("n", "N.wav")};
  scanned[2].kind = model::AssetKind::Midi;
  scanned[3].audio = std::nullopt;
  // The index holds pointers into the scanned vector, so that vector must outlive it and must not
  // grow after this line.
  const auto index = index_assets(scanned);
  const std::vector<std::string> aside = {"b", "zz", "b"};
  // Building the set folds the repeated "b" into one entry, and the unknown "zz" matches nothing,
  // so exactly one of the four assets is dropped and the rest keep their order.
  const auto kept = collect_kept_assets(scanned, {aside.begin(), aside.end()});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].id, "m");
  EXPECT_EQ(collect_rel_paths(aside, index), (std::vector<std::string>{"B.wav", "B.wav"}));
  // The first three tracks each fail a different condition: the wrong kind, no audio facts, and no
  // scanned asset. Only the last can be built as audio.
  const std::vector<BuildTrack> tracks = {{"m", "M", Group::Keys, {}},
                                          {"n", "N", Group::Keys, {}},
                                          {"zz", "Z", Group::Keys, {}},
                                          {"a", "A", Group::Keys, {}}};
  const auto audio = collect_audio_tracks(tracks, index);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].second->id, "a");
}

}  // namespace
}  // namespace quor_core::build
