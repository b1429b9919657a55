/*
 * Checks the DAWproject reader and the import that builds on it, from single channels up to whole
 * unpacked folders. The first tests hand XML literals to `read_channel` and `from_dawproject` and
 * compare the resulting strips, tracks and buses. The `DawImport` tests work on disk: a test makes
 * audio with `tone`, names it in a "project.xml" through `project`, runs `import_unpacked`, then
 * compares the returned mix, the "External" folder and the stored mix file. Audio and project must
 * be in place before the import runs. The last test sets our levels against an independent Python
 * conversion.
 */
#include "quor-core/stems/daw_mix_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::mix {
namespace {

namespace fs = std::filesystem;

// One "Channel" element read on its own, with no automation.
ChannelMix daw_channel_of(std::string_view xml_text) {
  auto root = xml::parse(xml_text);
  EXPECT_TRUE(root) << xml_text;
  // ASSERT_TRUE needs a function that returns void, so a failed parse is recorded above and an
  // empty strip goes back; the caller's comparisons still run against it.
  if (!root) return {};
  // The element and the text must belong together, because a device's `raw` is taken out of this
  // text. The empty map means that no strip read here counts as automated.
  return read_channel(*root, xml_text, {});
}

std::string daw_file_text(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk, which matters when audio is cut short and
  // written back. A file that can't be opened gives "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file's BLAKE3 in hex, or "" when it can't be read.
std::string daw_digest(const fs::path& path) {
  auto d = hash::blake3_file(path);
  return d ? hash::to_hex(*d) : "";
}

std::vector<std::string> daw_folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that can't be opened gives an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().native());
  // Directory order is unspecified, so the names are sorted by byte before they are compared. That
  // puts "kick 2.wav" before "kick.wav", as a space (0x20) sorts below a dot (0x2E).
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DawChannel, FaderPanAndFlags) {
  // An empty optional means the project gave no usable value, which differs from a level of 0 dB
  // or a centred pan.
  struct Case {
    std::string_view xml;
    std::optional<float> volume, pan;
    bool mute = false, solo = false;
    std::optional<std::string> output;
  };
  // Gains become 20·log10(value): 0.5 gives -6.02, rounded to -6.0, and 0.999 gives -0.009,
  // rounded to 0. Halves round away from zero, so -3.25 dB becomes -3.3. Pan runs from 0 to 1 in
  // the file and from -1 to 1 in the strip, as 2·value - 1: 0.35 gives -0.3, 75 percent gives 0.5,
  // and 1.7 gives 2.4, held at 1. "TRUE" doesn't mute, since the match is case-sensitive, and an
  // empty destination is no output.
  const Case cases[] = {
      {R"(<Channel><Volume value="1.0" unit="linear"/></Channel>)", 0.0f, std::nullopt, false, false,
       std::nullopt},
      {R"(<Channel><Volume value="0.5"/></Channel>)", -6.0f, std::nullopt, false, false, std::nullopt},
      {R"(<Channel><Volume value="0"/></Channel>)", -144.0f, std::nullopt, false, false, std::nullopt},
      {R"(<Channel><Volume value="-3.25" unit="decibel"/></Channel>)", -3.3f, std::nullopt, false, false,
       std::nullopt},
      {R"(<Channel><Volume value=" 0.999 "/></Channel>)", 0.0f, std::nullopt, false, false, std::nullopt},
      {R"(<Channel><Volume unit="decibel"/></Channel>)", std::nullopt, std::nullopt, false, false,
       std::nullopt},
      {R"(<Channel><Volume value="loud"/><Pan value="nan"/></Channel>)", std::nullopt, std::nullopt, false,
       false, std::nullopt},
      {R"(<Channel><Pan value="0.5"/></Channel>)", std::nullopt, 0.0f, false, false, std::nullopt},
      {R"(<Channel><Pan value="0.0"/></Channel>)", std::nullopt, -1.0f, false, false, std::nullopt},
      {R"(<Channel><Pan value="1.0"/></Channel>)", std::nullopt, 1.0f, false, false, std::nullopt},
      {R"(<Channel><Pan value="75" unit="percent"/></Channel>)", std::nullopt, 0.5f, false, false,
       std::nullopt},
      {R"(<Channel><Pan value="1.7"/></Channel>)", std::nullopt, 1.0f, false, false, std::nullopt},
      {R"(<Channel><Pan value="0.35"/></Channel>)", std::nullopt, -0.3f, false, false, std::nullopt},
      {R"(<Channel><Mute value="TRUE"/></Channel>)", std::nullopt, std::nullopt, false, false, std::nullopt},
      {R"(<Channel solo="true"><Mute value="true"/></Channel>)", std::nullopt, std::nullopt, true, true,
       std::nullopt},
      {R"(<Channel destination=""/>)", std::nullopt, std::nullopt, false, false, std::nullopt},
      {R"(<Channel destination="c9"/>)", std::nullopt, std::nullopt, false, false, "c9"},
  };
  // The floats are compared exactly, so the reader's rounding has to land on the same float as the
  // literal in the table. The XML is printed with a failure because it is what tells the rows
  // apart.
  for (const Case& c : cases) {
    const ChannelMix ch = daw_channel_of(c.xml);
    EXPECT_EQ(ch.volume_db, c.volume) << c.xml;
    EXPECT_EQ(ch.pan, c.pan) << c.xml;
    EXPECT_EQ(ch.mute, c.mute) << c.xml;
    EXPECT_EQ(ch.solo, c.solo) << c.xml;
    EXPECT_EQ(ch.output, c.output) << c.xml;
  }
  // The rows above give one readable level each; here a fader and a pan stand side by side, and
  // the pan must not disturb the fader.
  EXPECT_EQ(daw_channel_of(R"(<Channel><Volume value="0.5"/><Pan value="0.35"/></Channel>)").volume_db,
            -6.0f);
}

TEST(DawChannel, SendsAndDevices) {
  // Held apart from the rest of the document so that `raw` can be compared with exactly this text.
  // It has no "deviceName", which brings out the fallback name "Plugin".
  const std::string_view vst =
      R"(<Vst3Plugin deviceVendor="Studio"><State path="../../etc/passwd"/></Vst3Plugin>)";
  const std::string xml_text = std::string(R"(<Channel>
  <Sends>
    <Send destination="b1" type="post"><Volume value="0.25"/></Send>
    <Send destination="b2" type="pre"><Enable value="false"/></Send>
    <Send destination=""><Enable/></Send>
    <Send type="pre"/>
    <Other destination="b3"/>
  </Sends>
  <Devices>
    )") + std::string(vst) + R"(
    <ClapPlugin deviceName="Ext"><State path="x.clap-preset" external="true"/><Enabled value="false"/></ClapPlugin>
    <Reverb deviceName="Skipped"/>
    <Compressor deviceName="Comp"><Threshold value="-20"/></Compressor>
    <Limiter deviceName="Lim"><Enabled value="true"/></Limiter>
    <NoiseGate deviceName="Gate"><OutputGain value="2"/><Release value="0.12"/><Attack value="0.01"/><Ratio value="4"/><Threshold value="-18"/></NoiseGate>
    <Equalizer deviceName="EQ">
      <Band type="lowShelf"><Freq value="120"/><Gain value="2"/><Q value="0.707"/></Band>
      <Band type="peak"><Freq value="2500"/><Gain value="-3"/><Q value="1"/></Band>
      <Band type="highPass"><Enabled value="false"/><Freq value="30"/></Band>
      <Band type="highPass"><Freq value="999.6"/></Band>
      <Band type="notch"><Freq value="1000"/></Band>
    </Equalizer>
    <Equalizer deviceName="Off"><Band><Enabled value="false"/></Band></Equalizer>
  </Devices>
</Channel>)";
  // Seven of the eight elements under "Devices" come through; the "Reverb" is passed over, so the
  // indexes below skip it.
  const ChannelMix ch = daw_channel_of(xml_text);
  // The fields after the level are pre-fader and enabled. A gain of 0.25 is -12.04 dB, rounded to
  // -12.0. An empty destination still makes a send, while a "Send" without the attribute and an
  // element of another name make none. "Enable" without a value leaves the send on.
  const std::vector<SendMix> sends = {
      {"b1", -12.0f, false, true}, {"b2", std::nullopt, true, false}, {"", std::nullopt, false, true}};
  EXPECT_EQ(ch.sends, sends);
  // Stops the test here on a wrong count, because the lines below index up to 6.
  ASSERT_EQ(ch.devices.size(), 7u);
  const DeviceMix& plugin = ch.devices[0];
  EXPECT_EQ(plugin.kind, "Vst3Plugin");
  EXPECT_EQ(plugin.name, "Plugin");
  EXPECT_EQ(plugin.vendor, "Studio");
  EXPECT_EQ(plugin.state, "../../etc/passwd");  // kept as the project wrote it, never opened
  EXPECT_EQ(plugin.raw, vst);
  // The state is marked external="true", so its path isn't kept as the device's state.
  EXPECT_EQ(ch.devices[1].state, std::nullopt);
  EXPECT_FALSE(ch.devices[1].enabled);
  EXPECT_EQ(ch.devices[2].settings, "Threshold -20.0 dB");
  // The limiter has no parameter to describe, and that gives no text at all rather than an empty
  // one.
  EXPECT_EQ(ch.devices[3].settings, std::nullopt);
  EXPECT_TRUE(ch.devices[3].enabled);
  // The parts come in a fixed order, whatever their order in the XML, where "OutputGain" stands
  // first here. Times are stored in seconds, so 0.12 reads as 120 ms, and a gain above zero gets a
  // plus sign.
  EXPECT_EQ(ch.devices[4].settings,
            "Threshold -18.0 dB, Ratio 4.0:1, Attack 10 ms, Release 120 ms, Output +2.0 dB");
  // The switched-off 30 Hz band is left out. The unit is chosen before rounding: 999.6 is below
  // 1000, so it stays in Hz and rounds to "1000 Hz", while 1000 itself becomes "1.0 kHz". Q takes
  // two decimals, so 0.707 reads as 0.71.
  EXPECT_EQ(ch.devices[5].settings,
            "Low shelf 120 Hz +2.0 dB Q 0.71; Bell 2.5 kHz -3.0 dB Q 1.00; High-pass 1000 Hz; Notch 1.0 kHz");
  EXPECT_EQ(ch.devices[6].settings, std::nullopt);  // every band off
}

// Each element covers one rule of the structure. "Snare" has a destination of its own inside a
// group, "Bass" has no channel, and "Vox" lists its content type twice. Two channels claim the
// master role. "Hidden" sits under a track that carries a master channel, one submix has no id,
// and "c10" has no role. In the arrangement "kick.wav" is played twice, and "nowhere.wav" lies
// outside the lanes of any track.
constexpr std::string_view kDawSampleProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<Project version="1.0">
  <Application name="Studio" version="5.1"/>
  <Transport><Tempo value=" 120 "/></Transport>
  <Structure>
    <Track id="t0" name="Drums" contentType="tracks" color="#ff0000">
      <Channel id="g1" role="submix" destination="m1"><Volume value="1"/></Channel>
      <Track id="t1" name="Kick" contentType="audio">
        <Channel id="c1"><Volume id="p1" value="0.5"/><Pan id="p2" value="0.35"/></Channel>
      </Track>
      <Track id="t2" name="Snare" contentType="audio">
        <Channel id="c2" destination="c9"><Pan id="p3" value="0.5"/></Channel>
      </Track>
    </Track>
    <Track id="t3" contentType="notes">
      <Channel id="c3" destination="m1"/>
      <Track id="t4" name="Bass" contentType="audio"/>
    </Track>
    <Track id="t5" name="Folder" contentType="tracks">
      <Track id="t6" name="Vox" contentType="audio audio"><Channel destination="m1"/></Track>
    </Track>
    <Track id="t7" name="Main" contentType="audio"><Channel id="m2" role="master"><Volume value="0.5"/></Channel>
      <Track id="t8" name="Hidden" contentType="audio"/>
    </Track>
    <Channel id="m1" role="master" name="Master"><Volume value="1"/></Channel>
    <Channel id="c9" role="effect"/>
    <Channel role="submix"/>
    <Channel id="c10"/>
  </Structure>
  <Arrangement>
    <Lanes>
      <Lanes track="t1">
        <Clips><Clip><Audio><File path="Audio/kick.wav"/></Audio></Clip>
               <Clip><Audio><File path="Audio/kick.wav"/></Audio></Clip>
               <Clip><Audio><File path="b.wav"/></Audio></Clip></Clips>
        <Points><Target parameter="p1"/><RealPoint time="0" value="1"/><RealPoint time="1" value="0.5"/></Points>
      </Lanes>
      <Lanes track="t2">
        <Points><Target parameter="p3"/><RealPoint time="0" value="1"/></Points>
      </Lanes>
      <File path="nowhere.wav"/>
    </Lanes>
  </Arrangement>
</Project>)";

TEST(DawProject, StructureAndArrangement) {
  auto mix = from_dawproject(kDawSampleProject);
  ASSERT_TRUE(mix) << mix.error().display();
  EXPECT_EQ(mix->source, "Studio 5.1");
  EXPECT_EQ(mix->tempo, 120.0f);

  std::vector<std::string> names;
  for (const TrackMix& t : mix->tracks) names.push_back(t.id + ":" + t.name);
  // A track inside a "notes" or folder track is still found, and "audio audio" counts as audio.
  // "Main" is left out as the holder of a master channel, and "Hidden" goes with it.
  EXPECT_EQ(names, (std::vector<std::string>{"t1:Kick", "t2:Snare", "t4:Bass", "t6:Vox"}));
  const TrackMix& kick = mix->tracks[0];
  // A file played by several clips is listed once, at the place where it first appears.
  EXPECT_EQ(kick.files, (std::vector<std::string>{"Audio/kick.wav", "b.wav"}));
  EXPECT_EQ(kick.channel.output, "g1");  // inherits its group
  EXPECT_TRUE(kick.channel.automated);   // two points on the fader
  // The output is stored as the id "g1" but described by the bus's name, which is why the whole
  // mix is passed in. A pan of -0.3 reads as 30% left.
  EXPECT_EQ(
      describe_channel(kick.channel, *mix),
      (std::vector<std::string>{"Fader -6.0 dB · Pan 30% left · Fader/pan automated", "Output → Drums"}));
  // The track's own destination wins over the group "g1" that encloses it.
  EXPECT_EQ(mix->tracks[1].channel.output, "c9");
  EXPECT_FALSE(mix->tracks[1].channel.automated);          // one point is no movement
  EXPECT_EQ(mix->tracks[2].channel, ChannelMix{});         // no channel of its own, no enclosing bus
  EXPECT_EQ(mix->tracks[3].channel.output, std::nullopt);  // the master is no bus

  // The submix without an id and the channel without a role don't become buses: an output refers
  // to a bus by its id.
  ASSERT_EQ(mix->buses.size(), 2u);
  // The bus takes its name and colour from the track around its channel. The strip is compared
  // with itself here, so this line is about the other four fields; the strip's output is checked
  // next.
  EXPECT_EQ(mix->buses[0], (BusMix{"g1", "Drums", "#ff0000", "submix", mix->buses[0].channel}));
  EXPECT_EQ(mix->buses[0].channel.output, std::nullopt);
  // This channel has neither a name nor a track around it, so it falls back to "Bus" and has no
  // colour.
  EXPECT_EQ(mix->buses[1], (BusMix{"c9", "Bus", std::nullopt, "effect", ChannelMix{}}));
  EXPECT_EQ(mix->master.volume_db, 0.0f);  // the later master channel wins
}

TEST(DawProject, HeaderVariantsAndRefusals) {
  struct Case {
    std::string_view xml, source;
    std::optional<float> tempo;
  };
  // The source joins the application's name and version with a space and uses whichever is
  // present, or stays empty without either. An unreadable tempo is dropped without failing the
  // project, and entities arrive decoded.
  const Case cases[] = {
      {R"(<Project><Application version="5.1"/><Transport><Tempo value="fast"/></Transport></Project>)",
       "5.1", std::nullopt},
      {R"(<Project><Transport><Tempo value="98.5"/></Transport></Project>)", "", 98.5f},
      {R"(<Project><Application name="A &amp; B"/><Transport/></Project>)", "A & B", std::nullopt},
  };
  for (const Case& c : cases) {
    auto mix = from_dawproject(c.xml);
    ASSERT_TRUE(mix) << c.xml;
    EXPECT_EQ(mix->source, c.source);
    EXPECT_EQ(mix->tempo, c.tempo);
    EXPECT_TRUE(mix->tracks.empty() && mix->buses.empty());
  }
  auto other = from_dawproject("<Session><Structure/></Session>");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), kNotADawProject);
  auto broken = from_dawproject("<Project><Structure></Project>");
  ASSERT_FALSE(broken);
  // The expected text comes from the parser itself, so rewording its messages doesn't break this
  // test, while replacing or wrapping them on the way out does.
  EXPECT_EQ(broken.error().display(), xml::parse("<Project><Structure></Project>").error());
}

// An unpacked project in "Session/" with its archive "Song.dawproject" beside, and audio from
// sox. `tracks` is a list of (track id, file paths) for the arrangement.
class DawImport : public ::testing::Test {
 protected:
  void SetUp() override { QUOR_NEED_TOOLS("sox"); }

  fs::path session() const { return dir_ / "Session"; }
  // No test creates this file. The import takes its path to know which folder counts as "beside
  // the archive", here the one that also holds "Session".
  fs::path archive() const { return dir_ / "Song.dawproject"; }

  // Different frequencies give different content and so different digests. At 48 kHz and 16 bits,
  // one second is at least 96,000 bytes, which the test of a full drive relies on.
  void tone(const fs::path& path, int hz, double secs = 0.1) const {
    // sox doesn't create the folders on the way to its output file.
    fs::create_directories(path.parent_path());
    const auto ran = tools::run("sox", {"-n", "-r", "48000", "-b", "16", path.native(), "synth",
                                        std::to_string(secs), "sine", std::to_string(hz)});
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(ran.ok()) << path;
  }

  // The id appears both on the "Track" and on its "Lanes", and that match is what gives a track
  // its files. Ids and paths go into the XML unescaped, so they must not contain "&", "<" or a
  // double quote. An empty list makes a track without files.
  void project(const std::vector<std::pair<std::string, std::vector<std::string>>>& tracks) const {
    std::string structure, lanes;
    for (const auto& [id, paths] : tracks) {
      structure += "<Track id=\"" + id + "\" name=\"" + id + "\" contentType=\"audio\"/>";
      lanes += "<Lanes track=\"" + id + "\">";
      for (const auto& p : paths) lanes += "<Clip><Audio><File path=\"" + p + "\"/></Audio></Clip>";
      lanes += "</Lanes>";
    }
    dir_.write("Session/project.xml", "<Project><Application name=\"Studio\" version=\"5.1\"/><Structure>" +
                                          structure + "</Structure><Arrangement>" + lanes +
                                          "</Arrangement></Project>");
  }

  // Joins the files in track order and keeps repeats, so that two tracks sharing one copy show up
  // as the same name twice.
  std::vector<std::string> files_of(const Mix& mix) const {
    std::vector<std::string> out;
    for (const TrackMix& t : mix.tracks) out.insert(out.end(), t.files.begin(), t.files.end());
    return out;
  }

  temp_dir::TempDir dir_{"daw-import"};
};

TEST_F(DawImport, CopiesOutsideAudioOnceAndStoresTheMix) {
  tone(session() / "Audio/a.wav", 440);
  tone(dir_ / "b.wav", 550);
  // One entry of each kind: inside the session, beside the archive, and in neither place. Just the
  // second is copied and rewritten.
  project({{"t1", {"Audio/a.wav", "b.wav", "gone.wav"}}});
  auto first = import_unpacked(session(), archive());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(*first);
  EXPECT_EQ(files_of((*first)->mix), (std::vector<std::string>{"Audio/a.wav", "External/b.wav", "gone.wav"}));
  // The one nobody sent stays as the project wrote it, and is told.
  ASSERT_EQ((*first)->skipped.size(), 1u);
  EXPECT_EQ(
      (*first)->skipped[0],
      (SkippedFile{"gone.wav", "This file isn't in the project or beside it, so Zelv couldn't copy it."}));
  EXPECT_EQ(daw_digest(session() / "External/b.wav"), daw_digest(dir_ / "b.wav"));
  EXPECT_EQ(daw_file_text(session() / kFileName), to_text((*first)->mix));
  // Reading the stored file back must give an equal mix, so no field may get lost in the text
  // form.
  EXPECT_EQ(load(session()), (*first)->mix);

  // The digest can't tell a kept copy from a fresh one with the same content, but the inode can: a
  // new copy renamed into place would bring another.
  struct stat before {};
  ASSERT_EQ(::stat((session() / "External/b.wav").c_str(), &before), 0);
  // "project.xml" still says "b.wav", so the second import meets its own earlier copy, finds the
  // same content and uses that name again.
  auto second = import_unpacked(session(), archive());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->mix, (*first)->mix);
  // Also shows that no "b 2.wav" was made and that no temporary name was left behind.
  EXPECT_EQ(daw_folder_names(session() / "External"), (std::vector<std::string>{"b.wav"}));
  struct stat after {};
  ASSERT_EQ(::stat((session() / "External/b.wav").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the copy made first is the one kept
}

TEST_F(DawImport, SameNamedFilesShareACopyOnlyWhenTheyMatch) {
  tone(dir_ / "x/kick.wav", 100);
  tone(dir_ / "y/kick.wav", 200);
  fs::create_directories(dir_ / "z");
  // A byte-for-byte copy, so the file under "z" shares its content with "x" and not just its name.
  fs::copy_file(dir_ / "x/kick.wav", dir_ / "z/kick.wav");
  tone(dir_ / "w/snare.wav", 300);
  // A half-written copy left by an earlier import that failed: never trusted as the file.
  dir_.write("Session/External/snare.wav", daw_file_text(dir_ / "w/snare.wav").substr(0, 100));
  project({{"t1", {"x/kick.wav"}}, {"t2", {"y/kick.wav"}}, {"t3", {"z/kick.wav"}}, {"t4", {"w/snare.wav"}}});
  auto got = import_unpacked(session(), archive());
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().display());
  // The first "kick.wav" takes the plain name, the second differs and gets " 2", and the third
  // matches the first and shares its copy. The 100-byte "snare.wav" already there has other
  // content, so the full file becomes "snare 2.wav".
  EXPECT_EQ(files_of((*got)->mix), (std::vector<std::string>{"External/kick.wav", "External/kick 2.wav",
                                                             "External/kick.wav", "External/snare 2.wav"}));
  EXPECT_EQ(daw_digest(session() / "External/kick.wav"), daw_digest(dir_ / "x/kick.wav"));
  EXPECT_EQ(daw_digest(session() / "External/kick 2.wav"), daw_digest(dir_ / "y/kick.wav"));
  EXPECT_EQ(daw_digest(session() / "External/snare 2.wav"), daw_digest(dir_ / "w/snare.wav"));
  // The short "snare.wav" is neither replaced nor removed; files already in "External" stay.
  EXPECT_EQ(daw_folder_names(session() / "External"),
            (std::vector<std::string>{"kick 2.wav", "kick.wav", "snare 2.wav", "snare.wav"}));
}

TEST_F(DawImport, UnsafeEntriesStayTextAreNeverReadAndAreListed) {
  tone(dir_ / "real.wav", 440);
  // This file lies next to the temporary folder, not in it, so it is removed by hand at the end.
  // Using the folder's own name as a prefix keeps it from clashing with other files there.
  tone(dir_.path().parent_path() / (dir_.path().filename().native() + "-outside.wav"), 440);
  // The path leads to real audio, so the entry can only be refused for its "..", not because the
  // file is absent or isn't audio.
  const std::string outside = "../" + dir_.path().filename().native() + "-outside.wav";
  dir_.write("notes.wav", "these are words, not audio");
  fs::create_symlink(dir_ / "real.wav", dir_ / "link.wav");
  fs::create_directory(dir_ / "linked");
  // Here the file is an ordinary one and the link is a folder on the way to it, so checking the
  // last part of the path wouldn't be enough.
  fs::create_symlink(dir_ / "linked", dir_ / "via");
  tone(dir_ / "linked/in.wav", 440);
  fs::create_directory(dir_ / "folder.wav");
  // The file type therefore has to be checked before the content is opened to see whether it is
  // audio.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);  // reading it would wait forever
  const std::string absolute = (dir_ / "real.wav").native();
  project(
      {{"t1",
        {absolute, outside, "link.wav", "via/in.wav", "notes.wav", "folder.wav", "pipe.wav", "real.wav"}}});
  auto got = import_unpacked(session(), archive());
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().display());
  // "real.wav" is the counterpart to the refusals: the same file is left alone when named by its
  // full path or through "link.wav", and copied when named by a plain relative path.
  EXPECT_EQ(files_of((*got)->mix),
            (std::vector<std::string>{absolute, outside, "link.wav", "via/in.wav", "notes.wav", "folder.wav",
                                      "pipe.wav", "External/real.wav"}));
  std::vector<std::string> skipped;
  for (const SkippedFile& s : (*got)->skipped) skipped.push_back(s.path + " | " + s.reason);
  // The skipped entries keep the project's order, and each gives its own reason. The copied one
  // isn't among them.
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         absolute + " | The project names this file by a full path, so Zelv didn't copy it.",
                         outside + " | This path leads outside the project's folder, so Zelv didn't copy it.",
                         "link.wav | This file is reached through a link, so Zelv didn't copy it.",
                         "via/in.wav | This file is reached through a link, so Zelv didn't copy it.",
                         "notes.wav | This file isn't audio, so Zelv didn't copy it.",
                         "folder.wav | This isn't a plain file, so Zelv didn't copy it.",
                         "pipe.wav | This isn't a plain file, so Zelv didn't copy it.",
                     }));
  EXPECT_EQ(daw_folder_names(session() / "External"), (std::vector<std::string>{"real.wav"}));
  fs::remove(dir_.path().parent_path() / (dir_.path().filename().native() + "-outside.wav"));
}

TEST_F(DawImport, FailuresKeepWhatWasThere) {
  // One second of sound is well above the 4096-byte limit below, so the copy breaks off partway.
  tone(dir_ / "b.wav", 550, 1.0);
  project({{"t1", {"b.wav"}}});
  // A recognisable text that isn't a valid mix, so even a partial rewrite of the file would show.
  dir_.write("Session/" + std::string(kFileName), "earlier mix");
  {
    // The drive fills up during the copy.
    file_size_limit::FileSizeLimit limit(4096);
    auto got = import_unpacked(session(), archive());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with("Couldn't copy b.wav: ")) << got.error().display();
  }
  EXPECT_TRUE(daw_folder_names(session() / "External").empty());  // no partial copy under any name
  // The mix is stored after the copies, so a failed copy ends the import before this file is
  // touched.
  EXPECT_EQ(daw_file_text(session() / kFileName), "earlier mix");

  // The missing file is merely skipped, so no copy is attempted and the import gets as far as
  // storing the mix. The second track's 52-character id is also its name, 104 bytes together,
  // which is more than the 64 allowed below.
  project({{"t1", {"Audio/none.wav"}}, {"a-track-with-a-long-name-so-the-mix-outgrows-the-cap", {}}});
  {
    file_size_limit::FileSizeLimit limit(64);
    auto got = import_unpacked(session(), archive());
    ASSERT_FALSE(got);
  }
  EXPECT_EQ(daw_file_text(session() / kFileName), "earlier mix");

  // The folder has to go first, since a file can't be written under the name of an existing
  // folder.
  fs::remove_all(session() / "External");
  dir_.write("Session/External", "a file where the folder goes");
  // "b.wav" is named again so that the import has something to copy and needs the folder it can't
  // make.
  project({{"t1", {"b.wav"}}});
  auto blocked = import_unpacked(session(), archive());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(daw_file_text(session() / kFileName), "earlier mix");
}

TEST_F(DawImport, NoReadableProject) {
  fs::create_directories(session());
  auto none = import_unpacked(session(), archive());
  // A folder without "project.xml" is a success that holds nothing, not an error, so the outer
  // result is true and the inner optional empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // 0xFF and 0xFE can't occur in UTF-8, so this text counts as unreadable and gives the same empty
  // result as a missing file.
  dir_.write("Session/project.xml", "<Project>\xff\xfe</Project>");
  none = import_unpacked(session(), archive());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(session() / kFileName));

  // The file still starts with the unreadable bytes from above, yet the result is now an error, so
  // the size is judged before the content. One byte over the cap is enough.
  std::filesystem::resize_file(session() / "project.xml", files::kForeignFileCap + 1);
  auto huge = import_unpacked(session(), archive());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), "This project's description is too large for Zelv to read.");

  // A project under the cap whose stored mix would not be: each line break of a device's own text
  // takes two characters in the stored mix, which could then never be read back.
  dir_.write("Session/project.xml",
             "<Project><Structure><Track contentType=\"audio\" id=\"t\"><Channel><Devices><Compressor>" +
                 std::string(files::kForeignFileCap / 2 + 1024, '\n') +
                 "</Compressor></Devices></Channel></Track></Structure></Project>");
  // The device's text has half the cap plus 1024 line breaks. At two characters each they come to
  // about 2 KiB over the cap, although the project itself is little more than half of it.
  auto outgrown = import_unpacked(session(), archive());
  ASSERT_FALSE(outgrown);
  EXPECT_EQ(outgrown.error().display(), "This project's description is too large for Zelv to read.");
  EXPECT_FALSE(fs::exists(session() / kFileName));

  // Well-formed XML with the wrong root is an error, unlike text that can't be read, which gives
  // nothing.
  dir_.write("Session/project.xml", "<Arrangement/>");
  auto other = import_unpacked(session(), archive());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), kNotADawProject);
  EXPECT_FALSE(fs::exists(session() / kFileName));
}

// The fader and pan of every audio track as lxml reads them from the project and converts them by
// the written rules, against ours.
TEST(DawProjectOutside, LevelsAgreeWithLxml) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"lxml"}), "python3 with lxml");
  // Track "a" comes to -3.0 dB and pan -0.70, "b" to 6.0 and 0.75, "c" to -12.0 and 0.99. "d" is a
  // gain of 0.00001, which is -100.0 dB and so still above the -144 floor, and has no pan.
  const std::string project = R"(<Project><Structure>
    <Track id="a" contentType="audio"><Channel><Volume value="0.7071"/><Pan value="0.15"/></Channel></Track>
    <Track id="b" contentType="audio"><Channel><Volume value="2.0" unit="linear"/><Pan value="87.5" unit="percent"/></Channel></Track>
    <Track id="c" contentType="audio"><Channel><Volume value="-12.04" unit="decibel"/><Pan value="0.995"/></Channel></Track>
    <Track id="d" contentType="audio"><Channel><Volume value="0.00001"/></Channel></Track>
  </Structure></Project>)";
  // `away` rounds halves away from zero, as the reader does; Python's own `round` sends them to
  // the even neighbour.
  constexpr std::string_view kScript = R"(
import math, sys
from lxml import etree
root = etree.fromstring(sys.stdin.buffer.read())
def away(x, places):
    f = 10 ** places
    return math.copysign(math.floor(abs(x) * f + 0.5), x) / f
for t in root.iter('Track'):
    ch = t.find('Channel')
    v, p = ch.find('Volume'), ch.find('Pan')
    val = float(v.get('value'))
    db = val if v.get('unit') == 'decibel' else (-144.0 if val <= 0 else 20 * math.log10(val))
    out = '%s %.1f' % (t.get('id'), away(db, 1))
    if p is not None:
        pv = float(p.get('value'))
        if p.get('unit') == 'percent': pv /= 100
        out += ' %.2f' % away(max(-1.0, min(1.0, 2 * pv - 1)), 2)
    print(out)
)";
  // The same project text goes in on standard input, so both sides read identical bytes.
  const auto ran = tools::run("python3", {"-c", std::string(kScript)}, project);
  ASSERT_TRUE(ran.ok()) << ran.out;
  auto mix = from_dawproject(project);
  ASSERT_TRUE(mix);
  std::string ours;
  for (const TrackMix& t : mix->tracks) {
    // The fader is read without a check because each track in this project has a readable
    // "Volume"; a track added here needs one too.
    ours += fmt::format("{} {:.1f}", t.id, *t.channel.volume_db);
    if (t.channel.pan) ours += fmt::format(" {:.2f}", *t.channel.pan);
    ours += "\n";
  }
  // Both sides list the tracks in document order, one line each, so a missing or reordered track
  // fails the comparison just as a wrong level does.
  EXPECT_EQ(ours, ran.out);
}

}  // namespace
}  // namespace quor_core::mix
