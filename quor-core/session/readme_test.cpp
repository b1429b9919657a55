/*
 * Pins the wording that build plans turn into: the open steps, the fallbacks for older versions
 * and the two text files, for a handful of DAWs. The tests start from the small plan
 * readme_test_plan makes, change a few fields and look at the result again, so a difference in
 * wording comes from those fields. The step functions are checked in their HTML form, and readme
 * and mix_notes in the numbered plain text they return. Many checks match a fragment or an
 * opening, so text outside it can change without failing them.
 */
#include "quor-core/session/readme.hpp"

#include <gtest/gtest.h>

namespace quor_core::report {
namespace {

using build::BuildPlan;
using build::Daw;

// Two items, Kick and Bass, both at their default position; tempo, MIDI, video, AAF and mix are
// left as the plan defaults them, for a test to fill in. A null `session_file` leaves that field
// untouched, as the stems folder cases need.
BuildPlan readme_test_plan(Daw daw, build::SessionKind kind, const char* session_file) {
  BuildPlan plan;
  plan.folder_name = "Song (Zelv Audio)";
  plan.daw = daw;
  plan.session = kind;
  if (session_file) plan.session_file = session_file;
  plan.sample_rate = 48000;
  for (int i = 0; i < 2; ++i) {
    build::PlanItem item;
    item.name = i == 0 ? "Kick" : "Bass";
    item.file = item.name + ".wav";
    plan.items.push_back(item);
  }
  return plan;
}

TEST(OpenSteps, StepsFollowTheDawAndThePlan) {
  auto reaper = readme_test_plan(Daw::Reaper, build::SessionKind::Rpp, "Song.rpp");
  EXPECT_EQ(open_steps(reaper).size(), 1u);
  EXPECT_FALSE(older_versions(reaper).has_value());
  EXPECT_FALSE(readme(reaper).has_value());
  // A default mix is enough: the notes depend on the mix being set, not on what it holds.
  reaper.mix = build::FolderMix{};
  ASSERT_TRUE(mix_notes(reaper).has_value());
  EXPECT_EQ(mix_notes(reaper)->name, "Mix notes.txt");

  auto logic = readme_test_plan(Daw::Logic, build::SessionKind::Fcpxml, "Song.fcpxml");
  struct Rate {
    std::uint32_t rate;
    std::optional<float> tempo;
    std::string_view step;
  };
  // 119.96 rounds to 120.0 and drops the zero, 119.5 keeps its half, and a plan without a tempo
  // gets no tempo sentence. Rates show a decimal where they need one: 44100 gives 44.1, 96000
  // gives 96.
  for (const Rate r :
       {Rate{48000, std::nullopt, "If Logic asks about the sample rate, choose 48 kHz."},
        Rate{44100, 119.96f,
             "If Logic asks about the sample rate, choose 44.1 kHz. Set the tempo to 120 BPM."},
        Rate{88200, 119.5f,
             "If Logic asks about the sample rate, choose 88.2 kHz. Set the tempo to 119.5 BPM."},
        Rate{96000, std::nullopt, "If Logic asks about the sample rate, choose 96 kHz."}}) {
    logic.sample_rate = r.rate;
    logic.tempo = r.tempo;
    const auto file = readme(logic);
    ASSERT_TRUE(file.has_value());
    // The number in front and the line break behind pin the whole step, so a stray sentence after
    // the sample rate would fail here.
    EXPECT_NE(file->text.find(fmt::format("2. {}\n", r.step)), std::string::npos) << file->text;
  }

  auto fl = readme_test_plan(Daw::FlStudio, build::SessionKind::StemsFolder, nullptr);
  EXPECT_TRUE(open_steps(fl)[2].starts_with("Every stem starts"));
  // Moving one of the two stems is enough to switch the third step's wording.
  fl.items[1].position_secs = 2.5;
  EXPECT_TRUE(open_steps(fl)[2].starts_with("These stems don't all start at the same point"));
  auto pro_tools = readme_test_plan(Daw::ProTools, build::SessionKind::Aaf, "Song.aaf");
  pro_tools.items[1].position_secs = 2.5;
  EXPECT_NE(older_versions(pro_tools)->steps[2].find("<b>Spot</b>, then Original Time Stamp"),
            std::string::npos);

  auto cubase = readme_test_plan(Daw::Cubase, build::SessionKind::DawProject, "Song.dawproject");
  EXPECT_NE(older_versions(cubase)->steps[0].find("pick the .aaf, then"), std::string::npos);
  EXPECT_FALSE(aaf_note(cubase).has_value());
}

TEST(OpenSteps, ExtraStepsAreNumberedAfterTheDawsOwnWithoutGaps) {
  auto als = readme_test_plan(Daw::Ableton, build::SessionKind::Als, "Song & <Co>.als");
  als.midi.resize(1);
  EXPECT_EQ(
      *midi_note(als),
      "The MIDI is on its own MIDI track at bar 1 with its notes, with no instrument yet: load one on each.");
  auto logic = readme_test_plan(Daw::Logic, build::SessionKind::Fcpxml, "Song.fcpxml");
  logic.midi.resize(3);
  EXPECT_TRUE(
      midi_note(logic)->starts_with("Drag the files from the MIDI folder onto new instrument tracks"));

  // Video and AAF, no MIDI: steps 3 and 4 of a two-step DAW.
  auto studio_one =
      readme_test_plan(Daw::StudioOne, build::SessionKind::DawProject, "Song & <Co>.dawproject");
  studio_one.video = build::PlanVideo{};
  studio_one.video->file = "Video/Song.mov";
  studio_one.aaf_file = "Song.aaf";
  const auto steps = full_steps(studio_one);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_TRUE(steps[2].starts_with("The picture, <b>Video/Song.mov</b>"));
  EXPECT_TRUE(
      steps[3].starts_with("Also here: <b>Song.aaf</b>, the same session as an AAF for Studio One Pro"));
  // The same file name is escaped in the HTML step and, in the readme's text below, read back as
  // plain characters.
  EXPECT_NE(steps[0].find("<b>Song &amp; &lt;Co&gt;.dawproject</b>"), std::string::npos);
  const auto file = readme(studio_one);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, "How to open in Studio One.txt");
  EXPECT_NE(file->text.find("pick Song & <Co>.dawproject (or drag"), std::string::npos);
  EXPECT_NE(file->text.find("\n4. Also here: Song.aaf,"), std::string::npos);
  EXPECT_NE(file->text.find("\n\n\nON STUDIO ONE 6 OR EARLIER\n--------------------------\n\nThese versions "
                            "can't open DAWproject"),
            std::string::npos)
      << file->text;
  EXPECT_TRUE(file->text.ends_with("\nTracks: 2 · Sample rate: 48 kHz · Prepared with Zelv Audio\n"));
}

TEST(Readme, HeadingIsUnderlinedCharacterForCharacter) {
  auto logic = readme_test_plan(Daw::Logic, build::SessionKind::Fcpxml, "Song.fcpxml");
  const auto file = readme(logic);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, "How to open in Logic Pro.txt");
  // 37 is the length of the heading, so a change to the DAW's name has to change the count as
  // well.
  EXPECT_TRUE(file->text.starts_with(
      "HOW TO OPEN THIS SESSION IN LOGIC PRO\n" + std::string(37, '=') +
      "\n\n1. In Logic Pro, choose File › Import › Final Cut Pro XML and pick Song.fcpxml."));
  EXPECT_EQ(readme(readme_test_plan(Daw::Other, build::SessionKind::StemsFolder, nullptr))->name,
            "How to open in another DAW.txt");
}

TEST(MixNotes, NumbersFollowThePlanAndTheTitleFallsBackToTheFolderName) {
  auto fl = readme_test_plan(Daw::FlStudio, build::SessionKind::StemsFolder, nullptr);
  // Ten unnamed items join Kick and Bass, so the last is number 12 and the second prints as 02,
  // padded to two digits.
  fl.items.resize(12);
  fl.items[11].name = "Vox";
  fl.mix = build::FolderMix{};
  const auto notes = mix_notes(fl);
  ASSERT_TRUE(notes.has_value());
  EXPECT_TRUE(notes->text.starts_with("MIX NOTES: SONG (ZELV AUDIO)\n"));
  EXPECT_NE(notes->text.find("Mix from the imported session.\nThis DAW's import takes the audio only"),
            std::string::npos);
  EXPECT_NE(notes->text.find("12 Vox\n  (not in the imported mix)\n"), std::string::npos) << notes->text;
  EXPECT_NE(notes->text.find("02 Bass\n"), std::string::npos);
  EXPECT_NE(notes->text.find("MASTER\n"), std::string::npos);
}

}  // namespace
}  // namespace quor_core::report
