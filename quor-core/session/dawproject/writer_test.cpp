/*
 * Checks the XML and the finished zip that the DAWproject writer makes from a build plan. The
 * `DawprojectXml` tests work on strings alone: they fill a plan in memory, render it and search
 * for exact fragments, so a change of attribute order, indentation or number format fails them
 * just as a wrong value does. The `WriteDawproject` tests put files in temporary folders, write
 * the archive and read it back with outside tools. A track's bus has to be set before its sends
 * and devices, because setting it starts the track's mix afresh.
 */
#include "quor-core/session/dawproject/writer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <span>
#include <string_view>

#include "quor-core/base/xml.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/testing/midi_fixture.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::session {
namespace {

using lexicon::Group;

// The path is derived from the name, so markup characters in a name such as `Kick <1>` reach the
// file path as well.
build::PlanItem dawproject_writer_item(std::string name, Group group) {
  build::PlanItem item;
  item.name = name;
  item.group = group;
  item.file = "Audio/" + name + ".wav";
  item.channels = 1;
  item.length_secs = 1.5;
  return item;
}

// Assigning a fresh `TrackMix` drops whatever mix the item had and gives later sends and devices a
// value to go into.
void dawproject_writer_feed(build::PlanItem& item, std::string bus) {
  item.mix = mix::TrackMix{};
  item.mix->channel.output = std::move(bus);
}

// Without a mix, folders come from runs of neighbouring items of one instrument group and the
// master gets neutral settings. Folder and bus ids count these entries, while channel ids count
// items.
TEST(DawprojectXml, NeutralMasterGroupIdsAndTitle) {
  build::BuildPlan plan;
  plan.session_file = "Song.dawproject.dawproject";
  plan.tempo = 92.5f;
  // Six items give four entries: Kick, the two basses, Keys, the two vocals. A lone item uses up
  // an entry number too, which is why the folders are 2 and 4.
  plan.items = {dawproject_writer_item("Kick", Group::Drums),  dawproject_writer_item("Bass", Group::Bass),
                dawproject_writer_item("Bass 2", Group::Bass), dawproject_writer_item("Keys", Group::Keys),
                dawproject_writer_item("Lead", Group::Vocals), dawproject_writer_item("Dbl", Group::Vocals)};
  const std::string x = dawproject_xml(plan);
  EXPECT_NE(x.find("<Tempo id=\"tempo\" max=\"999.0\" min=\"20.0\" unit=\"bpm\" value=\"92.5\"/>"),
            std::string::npos);
  EXPECT_NE(
      x.find(
          "      <Channel id=\"master\" audioChannels=\"2\" role=\"master\" solo=\"false\">\n"
          "        <Mute id=\"master_m\" value=\"false\"/>\n"
          "        <Pan id=\"master_p\" max=\"1.0\" min=\"0.0\" unit=\"normalized\" value=\"0.5000\"/>\n"
          "        <Volume id=\"master_v\" max=\"2.0\" min=\"0.0\" unit=\"linear\" value=\"1.000000\"/>\n"),
      std::string::npos);
  // Entries: single, group, single, group: folders f2 and f4 with channels bus2 and bus4.
  EXPECT_NE(
      x.find("<Track id=\"f2\" contentType=\"tracks\" loaded=\"true\" name=\"Bass\" color=\"#FF9F43\">\n"
             "      <Channel id=\"bus2\" audioChannels=\"2\" destination=\"master\" role=\"submix\""),
      std::string::npos);
  EXPECT_NE(x.find("<Track id=\"f4\""), std::string::npos);
  // `Dbl` is the sixth item but sits in the fourth entry, hence `c6` feeding `bus4`.
  EXPECT_NE(x.find("<Channel id=\"c6\" audioChannels=\"1\" destination=\"bus4\""), std::string::npos);
  EXPECT_EQ(x.find("<Track id=\"r_"), std::string::npos);
  EXPECT_TRUE(xml::parse(x));
  // The extension is dropped as often as it is repeated, so `Song.dawproject.dawproject` gives
  // `Song`; a plan without a session file falls back to a fixed title.
  EXPECT_NE(dawproject_metadata(plan).find("<Title>Song</Title>"), std::string::npos);
  plan.session_file.reset();
  EXPECT_NE(dawproject_metadata(plan).find("<Title>Zelv session</Title>"), std::string::npos);
}

// With a mix, the folder takes the name and channel of the submix bus its tracks feed. The `&` in
// the bus ids must come out escaped both where an id is declared and where a send refers to it.
TEST(DawprojectXml, MixBusesSendsDevicesAndEscapedIds) {
  build::BuildPlan plan;
  plan.items = {dawproject_writer_item("Kick", Group::Drums), dawproject_writer_item("Snare", Group::Drums)};
  plan.mix = build::FolderMix{};
  auto& m = plan.mix->mix;
  mix::BusMix drums{.id = "d&1", .name = "Drum Bus", .color = {}, .role = "submix", .channel = {}};
  // By the decibel formula -120 dB is 10^(-120/20) = 0.000001, which six decimals could still
  // show. The expected 0.000000 pins that such low levels are written as silence; the send at -100
  // dB, 0.00001 by the formula, is held to the same.
  drums.channel.volume_db = -120.0f;
  m.buses = {drums,
             {.id = "v&x", .name = "Verb", .color = {}, .role = "effect", .channel = {}},
             {.id = "unused", .name = "Echo", .color = {}, .role = "effect", .channel = {}},
             {.id = "idle", .name = "Idle", .color = {}, .role = "submix", .channel = {}}};
  dawproject_writer_feed(plan.items[0], "d&1");
  dawproject_writer_feed(plan.items[1], "d&1");
  plan.items[0].mix->channel.sends = {{.to = "v&x", .level_db = -100.0f, .pre = true, .enabled = true}};
  // Sends to the drum folder's bus, and to what the project holds no channel for: a submix no
  // track feeds, a track of the source project.
  plan.items[1].mix->channel.sends = {{.to = "d&1", .level_db = -6.0f, .pre = false, .enabled = true},
                                      {.to = "idle", .level_db = {}, .pre = false, .enabled = true},
                                      {.to = "track9", .level_db = {}, .pre = false, .enabled = true}};
  // The master follows the same rule as the tracks: a send whose target has no channel is dropped,
  // since its destination would name an id the document never declares.
  m.master.sends = {{.to = "track9", .level_db = {}, .pre = false, .enabled = true}};
  // `raw` is the device's own XML; the writer carries it over but rewrites its id, here `x1` to
  // `s_x1`.
  plan.items[0].mix->channel.devices = {{.kind = "Vst3Plugin",
                                         .name = "EQ",
                                         .vendor = {},
                                         .enabled = true,
                                         .state = {},
                                         .settings = {},
                                         .raw = "<Vst3Plugin id=\"x1\" name=\"EQ\"/>"}};
  const std::string x = dawproject_xml(plan);
  EXPECT_NE(x.find("<Track id=\"f1\" contentType=\"tracks\" loaded=\"true\" name=\"Drum Bus\""),
            std::string::npos);
  EXPECT_NE(x.find("<Channel id=\"s_d&amp;1\" audioChannels=\"2\" destination=\"master\" role=\"submix\""),
            std::string::npos);
  EXPECT_NE(x.find("<Volume id=\"s_d&amp;1_v\" max=\"2.0\" min=\"0.0\" unit=\"linear\" value=\"0.000000\"/>"),
            std::string::npos);
  EXPECT_NE(x.find("<Vst3Plugin id=\"s_x1\" name=\"EQ\"/>"), std::string::npos);
  EXPECT_NE(x.find("<Send id=\"c1_s0\" destination=\"s_v&amp;x\" type=\"pre\">"), std::string::npos);
  EXPECT_NE(x.find("<Volume id=\"c1_s0v\" max=\"2.0\" min=\"0.0\" unit=\"linear\" value=\"0.000000\"/>"),
            std::string::npos);
  EXPECT_NE(
      x.find(
          "<Track id=\"r_v&amp;x\" contentType=\"audio\" loaded=\"true\" name=\"Verb\" color=\"#8A8F98\">"),
      std::string::npos);
  EXPECT_EQ(x.find("r_unused"), std::string::npos);  // no item sends to it
  EXPECT_NE(x.find("<Send id=\"c2_s0\" destination=\"s_d&amp;1\" type=\"post\">"), std::string::npos);
  EXPECT_EQ(x.find("<Send id=\"c2_s1\""), std::string::npos);
  for (const std::string_view stray : {"s_idle", "s_track9", "master_s0"})
    EXPECT_EQ(x.find(stray), std::string::npos) << stray;
  EXPECT_TRUE(xml::parse(x));

  // A second file of the mixed Kick track carries the same plug-in under ids of its own.
  plan.items.push_back(dawproject_writer_item("Kick 2", Group::Drums));
  plan.items[2].mix = plan.items[0].mix;
  const std::string twice = dawproject_xml(plan);
  // Equal first and last positions mean the id occurs no more than once, as XML ids must be unique
  // within a document. The later copy takes its prefix from its channel, `c3` for the third item.
  EXPECT_EQ(twice.find("id=\"s_x1\""), twice.rfind("id=\"s_x1\""));
  EXPECT_NE(twice.find("<Vst3Plugin id=\"c3_d_x1\" name=\"EQ\"/>"), std::string::npos);
}

// The master's seven devices each name a state file in a different way. Those that do not lead to
// a regular file inside the mix folder are left out with a note, and the write still succeeds.
TEST(WriteDawproject, DeviceStatesTravelOnlyFromInsideTheMixFolder) {
  QUOR_NEED_TOOLS("python3", "unzip");
  temp_dir::TempDir outside("dawproject-secret");
  temp_dir::TempDir mixdir("dawproject-mix");
  temp_dir::TempDir session("dawproject-session");
  const auto secret = outside.write("id_rsa", "PRIVATE KEY");
  mixdir.write("Plugins/eq.state", "state");
  std::filesystem::create_directory(mixdir / "Plugins/folder.state");
  std::filesystem::create_symlink(secret, mixdir / "Plugins/link.state");
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // does here, so a plain open of this state would hang the test.
  ASSERT_EQ(::mkfifo((mixdir / "Plugins/pipe.state").c_str(), 0600), 0);

  build::BuildPlan plan;
  plan.items = {dawproject_writer_item("Kick", Group::Drums)};
  // The audio lies in the folder the archive is written to, because the plan's relative file names
  // are looked up there.
  const auto kick = session.write("Audio/Kick.wav", std::string(3 * 1024 * 1024, 'k'));
  plan.mix = build::FolderMix{};
  plan.mix->folder = mixdir.path();
  auto device = [](std::string state) {
    return mix::DeviceMix{.kind = "Vst3Plugin",
                          .name = "x",
                          .vendor = {},
                          .enabled = true,
                          .state = std::move(state),
                          .settings = {},
                          .raw = "<Vst3Plugin/>"};
  };
  // The last entry spells the first one with a backslash and must be accepted like it, so seven
  // devices give five notes.
  plan.mix->mix.master.devices = {
      device("Plugins/eq.state"),     device(secret.native()),      device("../dawproject-secret/id_rsa"),
      device("Plugins/folder.state"), device("Plugins/link.state"), device("Plugins/pipe.state"),
      device("Plugins\\eq.state")};
  const auto out = session / "Song.dawproject";
  const auto notes = write_dawproject(plan, out);
  ASSERT_TRUE(notes) << notes.error().display();
  EXPECT_EQ(notes->size(), 5u);  // absolute, climbing, folder, link out, pipe
  const auto listed = tools::run(
      "python3", {(tools::source_dir() / "quor-core/session/dawproject/dawproject_read.py").native(),
                  out.native(), "Audio/Kick.wav", kick.native()});
  ASSERT_TRUE(listed.ok()) << listed.out;
  EXPECT_EQ(listed.out.find("id_rsa"), std::string::npos);
  // Audio is stored as it is, while states and metadata are deflated. The sizes are those before
  // compression: 5 is the length of `state`, and 3145728 is 3 * 1024 * 1024. Since the fragment
  // spans line ends, it fixes the order of the entries too.
  EXPECT_NE(
      listed.out.find("Plugins/eq.state|deflated|5\nAudio/Kick.wav|stored|3145728\nmetadata.xml|deflated|"),
      std::string::npos)
      << listed.out;
  EXPECT_TRUE(tools::run("unzip", {"-tq", out.native()}).ok());

  // Nothing is replaced, and a missing audio file fails at its own path, leaving no partial file.
  EXPECT_FALSE(write_dawproject(plan, out));
  // Kick's audio is still there, so only this second item can fail the write. A new output path is
  // needed because the first one now exists.
  plan.items.push_back(dawproject_writer_item("Gone", Group::Bass));
  const auto second = session / "Second.dawproject";
  const auto missing = write_dawproject(plan, second);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), session / "Audio/Gone.wav");
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST(DawprojectXml, AMidiFilesTempoChangesBecomeTheArrangementsTempoAutomation) {
  const auto parsed = midi::parse(std::as_bytes(std::span(midi_fixture::kTempoChangesMidi)));
  ASSERT_TRUE(parsed) << parsed.error().display();
  build::BuildPlan plan;
  plan.tempo = static_cast<float>(*parsed->tempo_bpm);
  plan.tempo_changes = parsed->tempo_changes;
  const std::string xml = dawproject_xml(plan);
  // `hold` keeps each tempo until the next point instead of sliding towards it. The odd 72.000029
  // arises because MIDI keeps tempo as whole microseconds per quarter note: 60000000 / 72 becomes
  // 833333, and 60000000 / 833333 is 72.000029. The values 128, 64 and 200 divide evenly and come
  // back exact.
  EXPECT_NE(xml.find("    </Lanes>\n"
                     "    <TempoAutomation id=\"tempoAutomation\" timeUnit=\"beats\" unit=\"bpm\">\n"
                     "      <Target parameter=\"tempo\"/>\n"
                     "      <RealPoint time=\"0.0\" value=\"128\" interpolation=\"hold\"/>\n"
                     "      <RealPoint time=\"1.000000\" value=\"64\" interpolation=\"hold\"/>\n"
                     "      <RealPoint time=\"2.000000\" value=\"200\" interpolation=\"hold\"/>\n"
                     "      <RealPoint time=\"3.000000\" value=\"72.000029\" interpolation=\"hold\"/>\n"
                     "    </TempoAutomation>\n  </Arrangement>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Tempo id=\"tempo\" max=\"999.0\" min=\"20.0\" unit=\"bpm\" value=\"128\"/>"),
            std::string::npos);
  // Without changes the whole element has to go, not just its points.
  plan.tempo_changes.clear();
  EXPECT_EQ(dawproject_xml(plan).find("TempoAutomation"), std::string::npos);
}

// Puts audio, video, notes, a tempo map, an effect bus and a disabled send into one plan, because
// a schema also judges how elements are ordered when they occur together.
TEST(WriteDawproject, AFullSessionReadsAsWellFormedAndSchemaValidXml) {
  QUOR_NEED_TOOLS("unzip", "xmllint", "zipinfo");
  temp_dir::TempDir session("dawproject-full");
  build::BuildPlan plan;
  // The seconds of a tempo change have to agree with its beat. Four beats at 120.5 bpm take 60 * 4
  // / 120.5, about 1.99 s; the next 4.5 beats at 90 bpm take 4.5 * 60 / 90 = 3.0 s, the term added
  // for beat 8.5.
  plan.tempo = 120.5f;
  // A tempo map too: the schema judges its place and form.
  plan.tempo_changes = {{.beat = 4, .secs = 60.0 * 4 / 120.5, .bpm = 90},
                        {.beat = 8.5, .secs = 60.0 * 4 / 120.5 + 3.0, .bpm = 140.25}};
  plan.items = {dawproject_writer_item("Kick <1>", Group::Drums),
                dawproject_writer_item("Snare", Group::Drums), dawproject_writer_item("Bass", Group::Bass)};
  for (const auto& item : plan.items) session.write(item.file, "RIFF");
  // This clip is not created on disk, yet the write below has to succeed.
  plan.video = build::PlanVideo{};
  plan.video->file = "Video/Cut.mov";
  plan.video->has_audio = true;
  plan.midi.resize(1);
  plan.midi[0].name = "Keys";
  plan.midi[0].length_beats = 4;
  plan.midi[0].notes = {{.start = 0, .length = 1, .key = 60, .velocity = 127, .channel = 0}};
  plan.mix = build::FolderMix{};
  plan.mix->mix.buses = {{.id = "fx", .name = "Verb", .color = {}, .role = "effect", .channel = {}}};
  // No bus has the id `none`; the call gives the item a mix, so that the send has somewhere to go.
  dawproject_writer_feed(plan.items[2], "none");
  plan.items[2].mix->channel.sends = {{.to = "fx", .level_db = -6.0f, .pre = false, .enabled = false}};
  const auto out = session / "Song.dawproject";
  ASSERT_TRUE(write_dawproject(plan, out));

  // In the listing, 4.5 is the zip version that brought 64-bit sizes, 4 is the length of `RIFF`,
  // and 1980-01-01 is the earliest date a zip's DOS timestamp can hold.
  const auto info = tools::run("zipinfo", {out.native()});
  // Audio stored, in the large-file form.
  EXPECT_NE(info.out.find("4.5 unx        4 b- stor 80-Jan-01 00:00 Audio/Bass.wav"), std::string::npos)
      << info.out;
  // This pass comes before the schemas are asked for, so well-formedness is checked even where
  // they are absent. It also extracts the files that the schema pass reads.
  for (const auto* entry : {"project.xml", "metadata.xml"}) {
    ASSERT_TRUE(tools::run("unzip", {"-q", "-o", out.native(), entry, "-d", session.path().native()}).ok());
    const auto lint = tools::run("xmllint", {"--noout", (session / entry).native()});
    EXPECT_TRUE(lint.ok()) << entry << lint.out;
  }
  // The schemas travel separately from the sources: without them the test says it could not
  // validate (and fails under CI) rather than passing unseen.
  const auto judges = tools::judges_dir() / "dawproject";
  QUOR_NEED(
      std::filesystem::exists(judges / "Project.xsd") && std::filesystem::exists(judges / "MetaData.xsd"),
      "the DAWproject schemas in shared/judges/dawproject");
  for (const auto* entry : {"project.xml", "metadata.xml"}) {
    const auto schema = judges / (std::string_view(entry) == "project.xml" ? "Project.xsd" : "MetaData.xsd");
    const auto valid =
        tools::run("xmllint", {"--noout", "--schema", schema.native(), (session / entry).native()});
    EXPECT_TRUE(valid.ok()) << entry << valid.out;
  }
}

}  // namespace
}  // namespace quor_core::session
