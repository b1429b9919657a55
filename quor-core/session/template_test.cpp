/*
 * Tests the template check and its sentence on small files written to a temporary folder. The
 * first test pins which refusal wins when several apply. The others pass the result of
 * inspect_styled on to describe and compare whole sentences, so a change in wording, order or
 * number format shows up here. The DAW given to describe need not be the one that was inspected,
 * which lets one REAPER file serve for several DAWs' wording.
 */
#include "quor-core/session/template.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::templates {
namespace {

using build::Daw;
using lexicon::Group;

// Three tracks: "Drum Bus" receives from another track and so is a bus, "Vox" opens a folder, and
// x closes it. There is no TEMPO or SAMPLERATE line, which the last test relies on.
constexpr std::string_view kInspectRpp =
    "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME \"Drum Bus\"\n    AUXRECV 1 0 1\n  >\n"
    "  <TRACK\n    NAME Vox\n    ISBUS 1 1\n  >\n  <TRACK\n    NAME x\n    ISBUS 2 -1\n  >\n>\n";

TEST(InspectTemplate, RefusalsInOrder) {
  temp_dir::TempDir dir("inspect");
  const std::vector<Group> groups{Group::Drums};
  struct Case {
    Daw daw;
    std::filesystem::path path;
    std::string sentence;
  };
  // Several paths don't exist, on purpose: Logic Pro with a missing "a.rpp" is refused for the
  // DAW, Pro Tools with the same path for its extension, and only a file of the right kind is
  // reported as gone.
  const Case cases[] = {
      {Daw::Logic, dir / "a.rpp",
       "Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not Logic Pro."},
      {Daw::Other, dir / "a.rpp",
       "Templates work for Pro Tools, REAPER, Ableton Live, Bitwig, Studio One and Cubase, not another DAW."},
      {Daw::Reaper, dir / "Song", "That template isn't a REAPER file. Choose a .rpp file."},
      {Daw::Reaper, dir / ".rpp", "That template isn't a REAPER file. Choose a .rpp file."},
      {Daw::ProTools, dir / "a.rpp", "That template isn't a Pro Tools file. Choose a .ptx or .ptxt file."},
      {Daw::Cubase, dir / "gone.dawproject",
       fmt::format("The template {} isn't there any more. Choose it again.",
                   (dir / "gone.dawproject").native())},
      {Daw::Reaper, dir / "folder.rpp",
       fmt::format("The template {} isn't there any more. Choose it again.", (dir / "folder.rpp").native())},
      {Daw::Ableton, dir.write("Live.als", "x"),
       "That template isn't a Live Set Zelv can use (it isn't a saved Live Set)."},
  };
  // The table holds only the path; the folder has to exist before the loop so that the
  // regular-file check is what refuses it.
  std::filesystem::create_directory(dir / "folder.rpp");
  for (const auto& c : cases) {
    const auto r = inspect_styled(c.daw, c.path, groups, {});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.sentence);
  }
}

TEST(InspectTemplate, RoutesAndTheSentence) {
  temp_dir::TempDir dir("inspect-routes");
  // Two dots and an upper-case extension: the name must keep "My.Song", and "RPP" must still count
  // as a REAPER file.
  const auto path = dir.write("My.Song.RPP", kInspectRpp);
  style::GroupStyle style;
  // The studio's own name for the group is the name of the folder track, so Vocals is routed to
  // it.
  style.names[Group::Vocals] = "Vox";
  const std::vector<Group> groups{Group::Drums, Group::Vocals, Group::Bass, Group::Keys};
  const auto info = inspect_styled(Daw::Reaper, path, groups, style);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->name, "My.Song");
  EXPECT_EQ(info->path, path);
  // A group of one part gets a track of its own, a larger one a new folder; what the writer sets
  // in the template is said.
  std::vector<build::PlanItem> items(6);
  // Two parts each for Drums and Keys, one each for Vocals and Bass. Drums and Vocals have a
  // target, so only the counts of Keys and Bass shape the sentence.
  const Group item_groups[] = {Group::Drums, Group::Drums, Group::Vocals,
                               Group::Bass,  Group::Keys,  Group::Keys};
  for (std::size_t i = 0; i < items.size(); ++i) items[i].group = item_groups[i];
  // Places is left at its default, which claims room for both settings. The session has no tempo,
  // so only the sample rate is mentioned.
  EXPECT_EQ(
      describe(*info, Daw::Reaper, {items, std::nullopt, 48000}),
      "Your template \"My.Song\" is kept, with the tracks added and its sample rate set to 48 kHz: Drums → "
      "bus \"Drum Bus\", Vocals → folder \"Vox\"; Keys in new folders; Bass on a track of its own.");
  EXPECT_EQ(
      describe(*info, Daw::Reaper, {items, 120.0f, 44100}),
      "Your template \"My.Song\" is kept, with the tracks added, its tempo set to 120 BPM and its sample "
      "rate to 44.1 kHz: Drums → bus \"Drum Bus\", Vocals → folder \"Vox\"; Keys in new folders; Bass on a "
      "track of its own.");
  // A second Bass part moves Bass from a single track to a new folder. It is named before Keys
  // because the routes keep the order of the groups.
  items.push_back(items[3]);
  // For Live 1500 BPM is cut to 999, and the sample rate goes unmentioned because only REAPER
  // projects have it set.
  EXPECT_EQ(
      describe(*info, Daw::Ableton, {items, 1500.0f, 48000}),
      "Your template \"My.Song\" is kept, with the tracks added and its tempo set to 999 BPM: Drums → bus "
      "\"Drum Bus\", Vocals → folder \"Vox\"; Bass, Keys in new folders.");
  // Bass is back to one part and Synths has one, which brings out the plural "on tracks of their
  // own".
  items[6].group = Group::Synths;
  const auto own = inspect_styled(Daw::Reaper, path, std::vector<Group>{Group::Bass, Group::Synths}, {});
  ASSERT_TRUE(own);
  EXPECT_EQ(
      describe(*own, Daw::Bitwig, {items, 98.5f, 48000}),
      "Your template \"My.Song\" is kept, with the tracks added and its tempo set to 98.5 BPM: Bass, Synths "
      "on tracks of their own.");
  // No groups means no routes, so the sentence ends without a colon; an empty session for Bitwig
  // changes nothing in the template.
  const auto none = inspect_styled(Daw::Reaper, path, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(describe(*none, Daw::Bitwig, {}),
            "Your template \"My.Song\" is kept as it is, with the tracks added.");

  // The content is nonsense and still accepted, because a Pro Tools template is checked only for
  // its extension and for being a regular file.
  const auto pt = inspect_styled(Daw::ProTools, dir.write("Session.ptx", "binary"), groups, {});
  ASSERT_TRUE(pt);
  for (const auto& route : pt->routes) EXPECT_FALSE(route.to);
  EXPECT_EQ(describe(*pt, Daw::ProTools, {}),
            "Template: Session. When Pro Tools builds the session, each part goes into the template's folder "
            "for it "
            "when it has one.");
  // A reader's own refusal passes through unchanged.
  EXPECT_EQ(
      inspect_styled(Daw::Bitwig, dir.write("x.dawproject", "nope"), groups, {}).error().display(),
      "That template isn't a DAWproject file Zelv can read (not a zip). Save the template again with File › "
      "Export › DAWproject.");
}

// The sentence says the tempo and sample rate are set only where the template has their lines; a
// template without them keeps what it has.
TEST(InspectTemplate, TheSentenceClaimsOnlyWhatTheTemplateHoldsRoomFor) {
  temp_dir::TempDir dir("inspect-places");
  const std::string tempo_line = "<REAPER_PROJECT 0.1\n  TEMPO 120 4 4\n>\n";
  const std::string both = "<REAPER_PROJECT 0.1\n  TEMPO 120 4 4\n  SAMPLERATE 44100 0 0\n>\n";
  struct Case {
    std::string_view text;
    std::string changes;
  };
  // Neither line, the tempo line alone, and both. The session brings 98.5 BPM and 48 kHz every
  // time, so only the template's text makes the difference.
  const Case cases[] = {
      {kInspectRpp, " as it is, with the tracks added"},
      {tempo_line, ", with the tracks added and its tempo set to 98.5 BPM"},
      {both, ", with the tracks added, its tempo set to 98.5 BPM and its sample rate to 48 kHz"},
  };
  // One Bass part, and no track in these templates for it, so the ending is the same in all three
  // sentences.
  std::vector<build::PlanItem> items(1);
  items[0].group = Group::Bass;
  for (const auto& c : cases) {
    const auto path = dir.write("Band.rpp", c.text);
    // Handed to describe as filled in by inspect_styled. With the default places the first two
    // cases would claim settings that the template has no line for.
    TemplatePlaces places;
    const auto info =
        inspect_styled(Daw::Reaper, path, std::vector<Group>{Group::Bass}, {}, nullptr, &places);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(describe(*info, Daw::Reaper, {items, 98.5f, 48000}, places),
              "Your template \"Band\" is kept" + c.changes + ": Bass on a track of its own.");
  }
}

}  // namespace
}  // namespace quor_core::templates
