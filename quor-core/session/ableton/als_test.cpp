/*
 * Checks the Live set writer at three depths: the compiled-in texts as they stand, the XML
 * assembled from small plans, and a compressed file on disk. The XML tests build a plan, pass it
 * to als_xml and read the result back, either through the parser and the element helpers or by
 * plain text search where the raw spelling or its position matters. Expected ids follow from two
 * running counters, one for tracks from 100 and one for pointees from 22476, so changing the
 * number of targets in a track text shifts the numbers expected here. The file tests hand the
 * written set to outside programs.
 */
#include "quor-core/session/ableton/als.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/xml.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/testing/midi_fixture.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::als {
namespace {

// Leaves `frames` at its default, so the duration written for the file comes from the clip's
// length and the plan's sample rate unless a test sets frames itself.
build::PlanItem als_item(std::string name, std::string file, lexicon::Group group, double position = 0,
                         double length = 2) {
  build::PlanItem item;
  item.name = std::move(name);
  item.file = std::move(file);
  item.group = group;
  item.position_secs = position;
  item.length_secs = length;
  return item;
}

// The value of the first `attribute="…"` after the first `element` at or past `from`.
std::string als_value(std::string_view text, std::string_view element, std::string_view attribute = "Value",
                      std::size_t from = 0) {
  // The search is on text, not structure: the attribute found may belong to a nested or later
  // element when the named one lacks it. A `from` of npos, as a failed find returns, gives
  // "<missing>" too, so lookups can be chained without a check between them.
  const auto at = text.find(element, from);
  if (at == std::string_view::npos) return "<missing>";
  const std::string key = std::string(attribute) + "=\"";
  const auto v = text.find(key, at);
  if (v == std::string_view::npos) return "<missing>";
  const auto begin = v + key.size();
  return std::string(text.substr(begin, text.find('"', begin) - begin));
}

// Moves on by one character after a hit, so overlapping occurrences count separately.
std::size_t als_count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The elements below <Tracks>, in order.
std::vector<const xml::Element*> als_tracks(const xml::Element& root) {
  // The pointers lead into `root`, which must stay alive and unchanged while they are used. The
  // return tracks come from the tail text, so they follow the plan's own tracks in the list.
  std::vector<const xml::Element*> out;
  for (const auto& live : root.children)
    if (live.name == "LiveSet")
      for (const auto& list : live.children)
        if (list.name == "Tracks")
          for (const auto& t : list.children) out.push_back(&t);
  return out;
}

// Returns null when no descendant has the name. als_attr accepts that null, but a nested lookup
// dereferences the outer result, so the outer element has to exist there.
const xml::Element* als_find(const xml::Element& from, std::string_view name) {
  for (const auto* e : from.descendants())
    if (e->name == name) return e;
  return nullptr;
}

// A null element and an absent attribute read the same, so a missing element shows up as a failed
// comparison rather than a crash.
std::string als_attr(const xml::Element* e, std::string_view name = "Value") {
  if (!e) return "<missing>";
  for (const auto& [k, v] : e->attributes)
    if (k == name) return std::string(v);
  return "<missing>";
}

// The texts as compiled in: the head exactly as a set starts; the others hand-built with their
// byte sizes recorded here, so an edit to one shows up as a changed size.
TEST(LiveSetTexts, SizesIdsAndPlaceholders) {
  // The head ends with <Tracks> still open: als_xml appends the track texts directly after it and
  // then the tail, so the closing tag has to come from the tail.
  EXPECT_EQ(internal::text("head.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Ableton MajorVersion=\"5\" MinorVersion=\"12.0_12049\" SchemaChangeCount=\"12\" "
            "Creator=\"Ableton Live 12.0.15\" Revision=\"98b4d22779a0a64af05eddd95220a18683b6201b\">\n"
            "\t<LiveSet>\n\t\t<NextPointeeId Value=\"{{NEXT_POINTEE}}\" />\n"
            "\t\t<OverwriteProtectionNumber Value=\"3072\" />\n\t\t<LomId Value=\"0\" />\n"
            "\t\t<LomIdView Value=\"0\" />\n\t\t<Tracks>\n");
  // `targets` is the number of ids renumber replaces in the text, which is also how far one track
  // of that kind moves the pointee counter.
  struct Case {
    std::string_view file;
    std::size_t bytes;
    std::uint64_t targets;
    std::vector<std::string_view> placeholders;
  };
  const std::vector<Case> cases = {
      {"head.xml", 358, 0, {"{{NEXT_POINTEE}}"}},
      {"audio_track.xml",
       15652,
       36,
       {"{{ID}}", "{{NAME}}", "{{COLOR}}", "{{GROUP}}", "{{OUT}}", "{{SPEAKER}}", "{{PAN}}", "{{VOLUME}}",
        "{{CLIPS}}"}},
      {"group_track.xml",
       11929,
       26,
       {"{{ID}}", "{{NAME}}", "{{COLOR}}", "{{SPEAKER}}", "{{PAN}}", "{{VOLUME}}"}},
      {"midi_track.xml",
       28564,
       159,
       {"{{ID}}", "{{NAME}}", "{{COLOR}}", "{{GROUP}}", "{{OUT}}", "{{SPEAKER}}", "{{PAN}}", "{{VOLUME}}",
        "{{CLIPS}}"}},
      {"tail.xml", 50272, 111, {"{{TEMPO}}", "{{TEMPO_CHANGES}}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = internal::text(c.file);
    EXPECT_EQ(text.size(), c.bytes);
    for (const auto p : c.placeholders) EXPECT_GE(als_count(text, p), 1u) << p;
    // More than two placeholders singles out the three track texts, with 9, 6 and 9, from the head
    // with 1 and the tail with 2. A third placeholder for the tail would make this line expect a
    // name there.
    EXPECT_EQ(als_count(text, "{{NAME}}"), c.placeholders.size() > 2 ? 2u : 0u);
    // Renumbering from the first free id counts the targets; the ids it replaced were all lower.
    std::uint64_t counter = kFirstPointee;
    const auto renumbered = renumber(text, counter);
    ASSERT_TRUE(renumbered);
    EXPECT_EQ(counter - kFirstPointee, c.targets);
    std::uint64_t below = 0;
    ASSERT_TRUE(renumber(*renumbered, below));  // every target now reads as a number
    // als_xml fills the tail but does not renumber it, so an id at or above 22476 could collide
    // with one given to a track. The offset 5 skips ` Id="`, and id_value stops at the closing
    // quote. An id that cannot be read becomes kFirstPointee itself, which fails the strict
    // comparison.
    if (c.file == "tail.xml") {
      // The tail keeps its ids: they must already lie below the first free one.
      for (std::size_t at = text.find(" Id=\""); at != std::string_view::npos;
           at = text.find(" Id=\"", at + 1))
        EXPECT_LT(id_value(text.substr(at + 5)).value_or(kFirstPointee), kFirstPointee);
    }
  }
  EXPECT_EQ(als_count(internal::text("midi_track.xml"), "<ControllerTargets."), 131u);
  EXPECT_EQ(als_count(internal::text("audio_track.xml"), "<ClipSlot Id="), 16u);  // main and freeze
  EXPECT_EQ(als_count(internal::text("group_track.xml"), "<GroupTrackSlot Id="), 8u);
  EXPECT_EQ(als_count(internal::text("tail.xml"), "<Scene Id="), 8u);
  // This is the tempo envelope's first event, with id 1, which is why tempo_events numbers the
  // events it adds from 2.
  EXPECT_EQ(als_count(internal::text("tail.xml"), "Time=\"-63072000\" Value=\"{{TEMPO}}\""), 1u);
}

TEST(LiveSetText, EmptyOneItemAndAGroupOfTwo) {
  build::BuildPlan plan;
  auto doc = als_xml(plan, "/s", "/nowhere");
  // With no tracks nothing is renumbered, so the next free id is still the first one. The document
  // is then just the filled head and tail, with the default tempo of 120 and no added tempo
  // events.
  EXPECT_EQ(als_value(doc, "<NextPointeeId"), "22476");
  EXPECT_EQ(doc, fill(internal::text("head.xml"),
                      std::vector<std::pair<std::string_view, std::string>>{{"{{NEXT_POINTEE}}", "22476"}}) +
                     fill(internal::text("tail.xml"), std::vector<std::pair<std::string_view, std::string>>{
                                                          {"{{TEMPO}}", "120"}, {"{{TEMPO_CHANGES}}", ""}}));

  plan.items = {als_item("Kick", "Drums/Kick.wav", lexicon::Group::Drums)};
  doc = als_xml(plan, "/s", "/nowhere");
  auto root = xml::parse(doc);
  ASSERT_TRUE(root) << root.error();
  auto tracks = als_tracks(*root);
  ASSERT_EQ(tracks.size(), 3u);  // the audio track and the two returns
  EXPECT_EQ(als_attr(tracks[0], "Id"), "100");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "TrackGroupId")), "-1");
  EXPECT_EQ(als_attr(als_find(*als_find(*tracks[0], "AudioOutputRouting"), "Target")), "AudioOut/Main");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "AutomationTarget"), "Id"), "22476");
  // One audio track holds 36 targets: 22476 + 36 = 22512. The head states this number although it
  // comes first in the document, so als_xml fills it in after the tracks are built.
  EXPECT_EQ(als_value(doc, "<NextPointeeId"), "22512");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "Color")), "14");

  plan.items = {als_item("Kick", "k.wav", lexicon::Group::Drums),
                als_item("Snare", "s.wav", lexicon::Group::Drums),
                als_item("Bass", "b.wav", lexicon::Group::Bass)};
  // Assigning a new tree to `root` ends the one the old `tracks` pointed into, so the list has to
  // be taken again before it is used.
  root = xml::parse(als_xml(plan, "/s", "/nowhere"));
  ASSERT_TRUE(root);
  tracks = als_tracks(*root);
  ASSERT_EQ(tracks.size(), 6u);
  // The group takes its id before its members do: 100 for Drums, 101 and 102 for Kick and Snare,
  // and Bass carries on at 103. With the two returns that makes six tracks.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GroupTrack", "100"}, {"AudioTrack", "101"}, {"AudioTrack", "102"}, {"AudioTrack", "103"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(tracks[i]->name, want[i].first);
    EXPECT_EQ(als_attr(tracks[i], "Id"), want[i].second);
  }
  EXPECT_EQ(als_attr(als_find(*tracks[0], "UserName")), "Drums");
  for (std::size_t i : {1, 2}) {
    EXPECT_EQ(als_attr(als_find(*tracks[i], "TrackGroupId")), "100");
    EXPECT_EQ(als_attr(als_find(*als_find(*tracks[i], "AudioOutputRouting"), "Target")),
              "AudioOut/GroupTrack");
  }
  EXPECT_EQ(als_attr(als_find(*tracks[3], "TrackGroupId")), "-1");
}

TEST(LiveSetText, TempoClipTimesAndMix) {
  // `want_start` and `want_end` are in beats, while `want_loop` is in seconds.
  struct Case {
    std::optional<float> tempo;
    double position, length;
    std::string want_tempo, want_start, want_end, want_loop;
  };
  // A tempo of 10 is raised to 20, so 0.001 s becomes 0.001 × 20 / 60 beats. 1200 is lowered to
  // 999, which is 16.65 beats a second. The last end shows the digits of floating-point
  // arithmetic, because numbers are written as the shortest text of the exact double.
  const std::vector<Case> cases = {
      {std::nullopt, 30, 2, "120", "60", "64", "2"},               // 30 s at 120 BPM is beat 60
      {10.0f, 0, 0, "20", "0", "0.0003333333333333333", "0.001"},  // a length of 0 becomes 1 ms
      {1200.0f, 1, 1, "999", "16.65", "33.3", "1"},
      {123.4567f, 0, 60, "123.457", "0", "123.45700000000001", "60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_tempo);
    build::BuildPlan plan;
    plan.tempo = c.tempo;
    plan.items = {als_item("Kick", "k.wav", lexicon::Group::Drums, c.position, c.length)};
    const auto doc = als_xml(plan, "/s", "/nowhere");
    // als_value takes the first match, so the tempo lookups start at the main track to pass over
    // the tracks written before it.
    const auto main = doc.find("<MainTrack>");
    EXPECT_EQ(als_value(doc, "<Manual", "Value", doc.find("<Tempo>", main)), c.want_tempo);
    EXPECT_EQ(als_value(doc, "<FloatEvent", "Value", main), c.want_tempo);
    EXPECT_EQ(als_value(doc, "<CurrentStart"), c.want_start);
    EXPECT_EQ(als_value(doc, "<CurrentEnd"), c.want_end);
    EXPECT_EQ(als_value(doc, "<LoopEnd"), c.want_loop);
  }

  struct MixCase {
    std::optional<float> db, pan;
    bool mute;
    std::string volume, pan_text, speaker;
  };
  // The gain is limited at both ends. At -100 dB the plain formula would give 0.000010, yet
  // silence is expected, and +12 dB gives 1.995262, which is the gain of +6 dB. The speaker value
  // is the opposite of mute.
  const std::vector<MixCase> mixes = {
      {std::nullopt, std::nullopt, false, "1.000000", "0.0000", "true"},
      {-120.0f, std::nullopt, false, "0.000000", "0.0000", "true"},
      {-100.0f, std::nullopt, false, "0.000000", "0.0000", "true"},
      {12.0f, -0.25f, true, "1.995262", "-0.2500", "false"},
      {-6.0f, 1.0f, false, "0.501187", "1.0000", "true"},
  };
  for (const auto& m : mixes) {
    mix::ChannelMix channel;
    channel.volume_db = m.db;
    channel.pan = m.pan;
    channel.mute = m.mute;
    const auto values = mix_values(&channel);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].second, m.volume);
    EXPECT_EQ(values[1].second, m.pan_text);
    EXPECT_EQ(values[2].second, m.speaker);
  }
  EXPECT_EQ(mix_values(nullptr)[0].second, "1.000000");
}

TEST(LiveSetText, AMidiFilesTempoChangesBecomeTheMainTracksTempoEnvelope) {
  const auto parsed = midi::parse(std::as_bytes(std::span(midi_fixture::kTempoChangesMidi)));
  ASSERT_TRUE(parsed) << parsed.error().display();
  build::BuildPlan plan;
  // The base tempo has to be set along with the changes: tempo_map returns an empty list for a
  // plan without one, and the envelope would then stay flat.
  plan.tempo = static_cast<float>(*parsed->tempo_bpm);
  plan.tempo_changes = parsed->tempo_changes;
  // Beat 2 is 1.40625 s in (two beats at 128, one at 64); 0.3 s more at 200 BPM is beat 3.
  plan.items = {als_item("Kick", "k.wav", lexicon::Group::Drums, 1.40625, 0.3)};
  const auto doc = als_xml(plan, "/s", "/nowhere");
  ASSERT_TRUE(xml::parse(doc));
  // Each change adds two events at the same beat, the old tempo and then the new one, so the tempo
  // jumps instead of sliding. Three changes therefore use ids 2 to 7.
  EXPECT_NE(doc.find("<FloatEvent Id=\"1\" Time=\"-63072000\" Value=\"128\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"2\" Time=\"1\" Value=\"128\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"3\" Time=\"1\" Value=\"64\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"4\" Time=\"2\" Value=\"64\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"5\" Time=\"2\" Value=\"200\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"6\" Time=\"3\" Value=\"200\" />\n"
                     "\t\t\t\t\t\t\t\t<FloatEvent Id=\"7\" Time=\"3\" Value=\"72\" />\n"),
            std::string::npos)
      << doc.substr(doc.find("<MainTrack>"), 4000);
  // Beat 0 to 1 at 128 BPM takes 0.46875 s and beat 1 to 2 at 64 BPM takes 0.9375 s, 1.40625 s
  // together, so the clip starts on beat 2. At 200 BPM a beat lasts 0.3 s, which puts the end on
  // beat 3.
  EXPECT_EQ(als_value(doc, "<CurrentStart"), "2");
  EXPECT_EQ(als_value(doc, "<CurrentEnd"), "3");
}

TEST(LiveSetText, NamesAreEscapedAndSizesRead) {
  temp_dir::TempDir dir("als-names");
  dir.write("Audio/Kick.wav", std::string(1234, 'x'));
  build::BuildPlan plan;
  plan.items = {als_item("Kick & <Snare> \"1\"\t'2'\n", "Audio/Kick.wav", lexicon::Group::Drums),
                als_item("Gone", "Audio\\Gone.wav", lexicon::Group::Bass)};
  // The two roots differ on purpose: sizes are read in the temporary folder, while the clip paths
  // point under a folder that is not consulted while the document is built.
  const auto doc = als_xml(plan, "/final/Song", dir.path());
  const auto root = xml::parse(doc);
  ASSERT_TRUE(root) << root.error();
  const auto tracks = als_tracks(*root);
  EXPECT_EQ(als_attr(als_find(*tracks[0], "UserName")), "Kick & <Snare> \"1\"'2'");
  // The closing quote directly after the last entity shows that the trailing line feed was
  // dropped, just as the tab was.
  EXPECT_NE(doc.find("Kick &amp; &lt;Snare&gt; &quot;1&quot;&apos;2&apos;\""), std::string::npos);
  EXPECT_EQ(als_attr(als_find(*tracks[0], "RelativePath")), "Audio/Kick.wav");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "Path")), "/final/Song/Audio/Kick.wav");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "OriginalFileSize")), "1234");
  // A file that isn't there still gets its clip.
  EXPECT_EQ(als_attr(als_find(*tracks[1], "OriginalFileSize")), "0");
  EXPECT_EQ(als_attr(als_find(*tracks[1], "RelativePath")), "Audio/Gone.wav");
  EXPECT_EQ(als_attr(als_find(*tracks[1], "Path")), "/final/Song/Audio/Gone.wav");
  // Without a frame count the length decides: 2 s × 48000 = 96000 samples.
  EXPECT_EQ(als_attr(als_find(*tracks[1], "DefaultDuration")), "96000");
  // A file of one frame holds one sample, though its clip lasts the shortest clip's 1 ms.
  plan.items[1].frames = 1;
  // The clip is raised to 1 ms, which would be 48 samples at this rate, so the expected 1 can come
  // only from `frames`.
  plan.items[1].length_secs = 1.0 / 48000;
  const auto one = xml::parse(als_xml(plan, "/final/Song", dir.path()));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(als_attr(als_find(*als_tracks(*one)[1], "DefaultDuration")), "1");
  EXPECT_EQ(als_attr(als_find(*als_tracks(*one)[1], "LoopEnd")), "0.001");
  // DEL and the two-byte control character U+0085 vanish, while the stray byte 0xFF becomes
  // U+FFFD.
  EXPECT_EQ(xml_escape("a\x7f\xc2\x85z\xff"), "az\xEF\xBF\xBD");

  // A name that looks like a placeholder stays a name: nothing is spliced into the attribute.
  plan.items = {als_item("{{CLIPS}} at {{VOLUME}}", "k.wav", lexicon::Group::Drums)};
  plan.mix = std::nullopt;
  const auto odd = xml::parse(als_xml(plan, "/s", "/s"));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(als_attr(als_find(*als_tracks(*odd)[0], "UserName")), "{{CLIPS}} at {{VOLUME}}");
  // The clip still lands in its own slot, so the placeholder-like name did not use it up.
  EXPECT_EQ(als_attr(als_find(*als_tracks(*odd)[0], "AudioClip"), "Id"), "0");
}

TEST(LiveSetText, MidiNotesByPitchThenStart) {
  build::BuildPlan plan;
  build::PlanMidi empty;
  empty.name = "Empty";
  build::PlanMidi keys;
  keys.name = "Keys";
  keys.group = lexicon::Group::Keys;
  keys.length_beats = 8;
  // Each out-of-range value is replaced on its own: the start of -1 becomes 0 while its length
  // stays 2, the length of 0 becomes 1/960 beat, and velocity 0 becomes 1.
  keys.notes = {{.start = 1, .length = 1, .key = 64, .velocity = 90},
                {.start = 0, .length = 0, .key = 64, .velocity = 0},
                {.start = -1, .length = 2, .key = 60, .velocity = 100}};
  plan.midi = {empty, keys};
  const auto doc = als_xml(plan, "/s", "/nowhere");
  const auto root = xml::parse(doc);
  ASSERT_TRUE(root) << root.error();
  const auto tracks = als_tracks(*root);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(als_attr(tracks[0], "Id"), "100");
  EXPECT_EQ(als_attr(tracks[1], "Id"), "101");
  EXPECT_EQ(als_find(*tracks[0], "KeyTrack"), nullptr);
  EXPECT_EQ(als_attr(als_find(*als_find(*tracks[0], "NoteIdGenerator"), "NextId")), "1");
  EXPECT_EQ(als_attr(als_find(*tracks[0], "CurrentEnd")), "4");
  std::vector<std::string> notes;
  for (const auto* e : tracks[1]->descendants()) {
    if (e->name == "MidiKey") notes.push_back("key " + als_attr(e));
    if (e->name == "MidiNoteEvent")
      notes.push_back(als_attr(e, "Time") + "/" + als_attr(e, "Duration") + "/" + als_attr(e, "Velocity") +
                      "/" + als_attr(e, "OffVelocity") + "/" + als_attr(e, "NoteId"));
  }
  // A key's notes come before its MidiKey element in the text, hence the order here. Note ids run
  // on across keys: pitch 60 takes 1, pitch 64 takes 2 and 3, and the generator's next id is 4.
  // The release velocity of 64 is fixed in the note text.
  EXPECT_EQ(notes, (std::vector<std::string>{"0/2/100/64/1", "key 60", "0/0.0010416666666666667/1/64/2",
                                             "1/1/90/64/3", "key 64"}));
  EXPECT_EQ(als_attr(als_find(*als_find(*tracks[1], "NoteIdGenerator"), "NextId")), "4");
  EXPECT_EQ(als_attr(als_find(*tracks[1], "Color")), "18");
  EXPECT_EQ(als_value(doc, "<NextPointeeId"), std::to_string(kFirstPointee + 2 * 159));
}

TEST(LiveSetNumbers, IdValueFillAndRenumberLimits) {
  // The largest value passes and the next one fails because the limit is tested before
  // multiplying. At the last digit the value so far is 1844674407370955161; the bound is the same
  // number for a 5 but one less for a 6.
  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> ids = {
      {"12", 12},
      {"+7\" rest", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1a", std::nullopt},
      {"\"5", std::nullopt}};
  for (const auto& [text, want] : ids) EXPECT_EQ(id_value(text), want) << text;

  const std::vector<std::pair<std::string_view, std::string>> pairs = {{"{{A}}", "x{{B}}"}, {"{{B}}", "y"}};
  EXPECT_EQ(fill("{{A}}-{{B}}-{{A}}{{C}}", pairs), "x{{B}}-y-x{{B}}{{C}}");

  // Six ids change, 5 to 10. The bare ModulationTarget counts, being exactly 16 characters long.
  // Left alone are Pointees, whose name only begins like a match, the target with two spaces
  // before Id, and the last tag, which breaks off before its quote.
  std::uint64_t counter = 5;
  const auto text = R"(<AutomationTarget Id="9"><Pointee Id="1" /><VolumeModulationTarget Id="3" />)"
                    R"(<ModulationTarget Id="3"/><ControllerTargets.4 Id="0" /><Pointees Id="1" />)"
                    R"(<XModulationTarget Id="1" /><AutomationTarget  Id="2" /><Pointee Id=)";
  const auto renumbered = renumber(text, counter);
  ASSERT_TRUE(renumbered);
  EXPECT_EQ(*renumbered, R"(<AutomationTarget Id="5"><Pointee Id="6" /><VolumeModulationTarget Id="7" />)"
                         R"(<ModulationTarget Id="8"/><ControllerTargets.4 Id="9" /><Pointees Id="1" />)"
                         R"(<XModulationTarget Id="10" /><AutomationTarget  Id="2" /><Pointee Id=)");
  EXPECT_EQ(counter, 11u);

  // The last value must leave room for the one after it, which the set records.
  counter = std::numeric_limits<std::uint64_t>::max() - 1;
  // The first call hands out the maximum less one and leaves the counter at the maximum. The
  // second has no room for a following value, so it fails and the counter keeps its value.
  EXPECT_TRUE(renumber(R"(<Pointee Id="0" />)", counter));
  const auto overflow = renumber(R"(<Pointee Id="0" />)", counter);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().text(), "its ids are out of range");
  EXPECT_EQ(counter, std::numeric_limits<std::uint64_t>::max());
}

// A small MIDI file: two overlapping notes at 480 ticks a beat.
std::string als_midi_bytes() {
  const unsigned char track[] = {0x00, 0x90, 60, 100,  0x81, 0x70, 0x90, 64,   80,   0x83, 0x60,
                                 0x80, 60,   0,  0x00, 0x80, 64,   0,    0x00, 0xFF, 0x2F, 0x00};
  // The explicit length is needed because the literal holds zero bytes, where a plain C string
  // would end.
  std::string out("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk", 18);
  // The chunk length is four bytes with the highest first. Only the last one is filled in, so the
  // track must stay below 256 bytes.
  out += std::string("\0\0\0", 3) + static_cast<char>(sizeof track);
  out.append(reinterpret_cast<const char*>(track), sizeof track);
  return out;
}

// A whole set written to disk and judged from outside: gzip's own test, xmllint, and the checker
// script (pointee ids, track ids, groups, file paths and sizes, clip times, MIDI notes).
TEST(LiveSetFile, PassesTheOutsideChecks) {
  QUOR_NEED_TOOLS("gzip", "xmllint", "python3");
  temp_dir::TempDir dir("als-file");
  // 4800 samples at 48000 Hz last 0.1 s, the length given to the items below and to the checker.
  const std::vector<float> samples(4800, 0.25f);
  for (const auto* f : {"Drums/Kick.wav", "Drums/Snare.wav", "Bass/Bass.wav", "Vox/Lead Vox.wav"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    wav_fixture::write_wav(dir / f, {.rate = 48000, .channels = 1, .bits = 24}, samples);
  }
  // The same bytes go to disk for the checker and through the parser into the plan, so the set's
  // notes can be compared with their source.
  const auto mid = dir.write("Keys.mid", als_midi_bytes());
  const auto midi_bytes = als_midi_bytes();
  const auto parsed = midi::parse(std::as_bytes(std::span(midi_bytes.data(), midi_bytes.size())));
  ASSERT_TRUE(parsed) << parsed.error().text();

  build::BuildPlan plan;
  plan.tempo = 98.5f;
  plan.items = {als_item("Kick", "Drums/Kick.wav", lexicon::Group::Drums, 0, 0.1),
                als_item("Snare", "Drums/Snare.wav", lexicon::Group::Drums, 12.25, 0.1),
                als_item("Bass", "Bass/Bass.wav", lexicon::Group::Bass, 3, 0.1),
                als_item("Lead Vox", "Vox/Lead Vox.wav", lexicon::Group::Vocals, 7.5, 0.1)};
  build::PlanMidi keys;
  keys.name = "Keys";
  keys.notes = parsed->notes;
  keys.length_beats = parsed->length_beats;
  plan.midi = {keys};
  const auto set = dir / "Song.als";
  ASSERT_TRUE(write(plan, dir.path(), set));

  EXPECT_TRUE(tools::run("gzip", {"-t", set.native()}).ok());
  const auto text = tools::run("gzip", {"-dc", set.native()});
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(tools::run("xmllint", {"--noout", "-"}, text.out).ok());
  const auto check = tools::run(
      "python3",
      {(tools::source_dir() / "quor-core/session/ableton/als_check.py").native(), set.native(),
       dir.path().native(), "--clips",
       R"({"Drums/Kick.wav": [0, 0.1], "Drums/Snare.wav": [12.25, 0.1], "Bass/Bass.wav": [3, 0.1],)"
       R"( "Vox/Lead Vox.wav": [7.5, 0.1]})",
       "--midi", "Keys=" + mid.native()});
  EXPECT_TRUE(check.ok()) << check.out;
  EXPECT_EQ(check.out, "ok\n");

  // Writing again replaces the set whole.
  plan.items.pop_back();
  // Kick, Snare and Bass remain. The space in the search text limits the count to opening tags
  // with attributes.
  ASSERT_TRUE(write(plan, dir.path(), set));
  EXPECT_EQ(als_count(tools::run("gzip", {"-dc", set.native()}).out, "<AudioTrack "), 3u);
}

// Compression finishes in memory before the path is touched, so the error comes from the writing
// step, which must not create the absent folder either.
TEST(LiveSetFile, UnwritableOutputIsAnIoError) {
  temp_dir::TempDir dir("als-io");
  const auto result = write_gz("text", dir / "no such folder" / "Song.als");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}

}  // namespace
}  // namespace quor_core::als
