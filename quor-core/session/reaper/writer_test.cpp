/*
 * Pins the project text down to its line breaks: quoting, folder tracks, mixer values, channel
 * counts, the video track, MIDI event deltas and the tempo map. Small plans are built in memory
 * and the returned text is searched for exact runs of lines, so indentation and number formatting
 * are part of what is held. The last test alone writes projects to disk, and hands the finished
 * one to a Python script for a second reading of its folder structure.
 */
#include "quor-core/session/reaper/writer.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "quor-core/base/files.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::session {
namespace {

using lexicon::Group;

build::PlanItem rpp_writer_item(std::string name, Group group, std::string file, std::uint16_t channels = 2) {
  build::PlanItem item;
  item.name = std::move(name);
  item.group = group;
  item.file = std::move(file);
  item.channels = channels;
  item.position_secs = 1.5;
  item.length_secs = 2;
  return item;
}

TEST(RppQuote, PicksTheQuoteTheNameLacksAndDropsControlCharacters) {
  struct Case {
    std::string_view in, out;
  };
  // The third case holds all three kinds of quote, so backquotes wrap it and its own become single
  // quotes. Empty text still yields a pair of double quotes, which keeps a value present on its
  // line.
  for (const auto& c :
       {Case{"Lead Vox", "\"Lead Vox\""}, Case{"12\" Kick", "'12\" Kick'"},
        Case{"it's \"x\" `y`", "`it's \"x\" 'y'`"}, Case{"A\tB\nC\x7f", "\"ABC\""}, Case{"", "\"\""}})
    EXPECT_EQ(rpp_quote(c.in), c.out) << c.in;
}

TEST(RppText, FoldersMixerLinesChannelsAndTempo) {
  build::BuildPlan plan;
  plan.sample_rate = 44100;
  plan.tempo = 127.99951f;
  // Channel counts come out even and at least 2: 1 gives NCHAN 2, 3 gives 4, and 6 stays 6.
  plan.items = {rpp_writer_item("Kick", Group::Drums, "Audio/Kick.wav", 1),
                rpp_writer_item("Snare", Group::Drums, "Audio/Snare.wav", 3),
                rpp_writer_item("Hat", Group::Drums, "Audio/Hat.wav", 6),
                rpp_writer_item("Bass", Group::Bass, "Audio/Bass.wav")};
  plan.items[3].mix = mix::TrackMix{};
  // Comes out as 1.995262, which is 10^(6/20), the gain of +6 dB; 12 dB without a limit would be
  // about 3.98.
  plan.items[3].mix->channel.volume_db = 12.0f;
  plan.items[3].mix->channel.mute = true;
  const std::string text = rpp_text(plan);
  EXPECT_TRUE(text.starts_with(
      "<REAPER_PROJECT 0.1 \"6.0/Zelv\" 0\n  RIPPLE 0\n  TEMPO 128 4 4\n  SAMPLERATE 44100 1 0\n"));
  // 33512031 is 0x01FF5A5F, the RGB value FF5A5F under a leading 01 byte. ISBUS 1 1 opens the
  // folder, and Hat, the last Drums item, closes it with 2 -1.
  EXPECT_NE(text.find("    NAME \"Drums\"\n    PEAKCOL 33512031\n    ISBUS 1 1\n  >\n"), std::string::npos);
  for (const auto* nchan : {"NCHAN 2\n", "NCHAN 4\n", "NCHAN 6\n"})
    EXPECT_NE(text.find(nchan), std::string::npos);
  EXPECT_NE(text.find("NAME \"Hat\"\n    PEAKCOL 33512031\n    ISBUS 2 -1\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "NAME \"Bass\"\n    PEAKCOL 33529667\n    VOLPAN 1.995262 0.0000 -1 -1 1\n    MUTESOLO 1 0 0\n"),
      std::string::npos);
  EXPECT_NE(text.find("POSITION 1.500000\n      LENGTH 2.000000\n"), std::string::npos);
  EXPECT_EQ(text.find("VOLPAN", text.find("NAME \"Kick\"")), text.find("VOLPAN"));  // only the mixed item
  EXPECT_TRUE(text.ends_with("  >\n>\n"));

  plan.tempo.reset();
  plan.items.clear();
  plan.video = build::PlanVideo{};
  plan.video->file = "Video/Cut 3.mov";
  const std::string video = rpp_text(plan);
  // With no tempo in the plan the header falls back to 120. The video's track name is the last
  // part of its path.
  EXPECT_NE(video.find("TEMPO 120 4 4"), std::string::npos);
  EXPECT_NE(
      video.find(
          "LENGTH 0.000000\n      NAME \"Cut 3.mov\"\n      <SOURCE VIDEO\n        FILE \"Video/Cut 3.mov\""),
      std::string::npos);
}

TEST(RppMidiTrack, EventsAreDeltasWithNoteOffsFirstAndAtLeastOneTick) {
  build::PlanMidi midi;
  midi.name = "Keys";
  midi.length_beats = 1.0;
  midi.notes = {{.start = 0, .length = 0.5, .key = 60, .velocity = 100, .channel = 0},
                {.start = 0.5, .length = 0.0001, .key = 62, .velocity = 90, .channel = 1}};
  std::string out;
  rpp_midi_track(out, midi, 16777216, 120.0);
  // At 960 ticks a beat, note 60 (3c) ends at tick 480, just where note 62 (3e) starts, so the off
  // is written first and the on follows at delta 0. The second note's 0.0001 beats are under a
  // tenth of a tick and are raised to 1, which leaves 960 - 481 = 479 ticks to the closing
  // all-notes-off.
  EXPECT_NE(out.find("        HASDATA 1 960 QN\n"
                     "        E 0 90 3c 64\n"
                     "        E 480 80 3c 00\n"
                     "        E 0 91 3e 5a\n"
                     "        E 1 81 3e 00\n"
                     "        E 479 b0 7b 00\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("LENGTH 0.500000"), std::string::npos);
  midi.length_beats = 0.25;  // ends before the last note-off
  out.clear();
  rpp_midi_track(out, midi, 16777216, 120.0);
  // 0.25 beats is tick 240, before the last note-off at 481, so the closing event gets delta 0 and
  // not a negative one.
  EXPECT_NE(out.find("E 0 b0 7b 00"), std::string::npos);
}

// 128 BPM, then 64, 200 and 72 BPM a beat apart (96 ticks to the beat), and one note on beat 4.
constexpr std::string_view kTempoChangesMidi{
    "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x28"
    "\0\xFF\x51\x03\x07\x27\x0E"
    "\x60\xFF\x51\x03\x0E\x4E\x1C"
    "\x60\xFF\x51\x03\x04\x93\xE0"
    "\x60\xFF\x51\x03\x0C\xB7\x35"
    "\0\x90\x3C\x64\x60\x80\x3C\0\0\xFF\x2F\0",
    62};

TEST(RppText, AMidiFilesTempoChangesBecomeTheTempoMap) {
  // The view carries its length of 62 explicitly because the bytes contain zeros, and a plain C
  // string would end at the first.
  const auto parsed = midi::parse(std::as_bytes(std::span(kTempoChangesMidi)));
  ASSERT_TRUE(parsed) << parsed.error().display();
  build::BuildPlan plan;
  plan.tempo = static_cast<float>(*parsed->tempo_bpm);
  plan.tempo_changes = parsed->tempo_changes;
  build::PlanMidi song;
  song.name = "Song";
  song.length_beats = parsed->length_beats;
  song.notes = parsed->notes;
  plan.midi = {song};
  const std::string text = rpp_text(plan);
  EXPECT_NE(text.find("  TEMPO 128 4 4\n  SAMPLERATE 48000 1 0\n  <TEMPOENVEX\n"), std::string::npos) << text;
  // Each time adds the previous beat at its own tempo: 60/128 = 0.46875 s, then 60/64 = 0.9375 and
  // 60/200 = 0.3. The last tempo is stored as 833333 microseconds a beat, hence 72.000029.
  EXPECT_NE(text.find("    DEFSHAPE 1 -1 -1\n    PT 0 128 1\n    PT 0.468750 64 1\n    PT 1.406250 200 1\n"
                      "    PT 1.706250 72.000029 1\n  >\n"),
            std::string::npos)
      << text;
  // Four beats through the map, not at 128 BPM: 1.70625 s, then one beat at 72.
  EXPECT_NE(text.find("POSITION 0\n      LENGTH 2.539583\n"), std::string::npos) << text;

  // Without the map all four beats run at the plan's 128 BPM: 4 x 60 / 128 = 1.875 s.
  plan.tempo_changes.clear();
  const std::string one = rpp_text(plan);
  EXPECT_EQ(one.find("TEMPOENVEX"), std::string::npos);
  EXPECT_NE(one.find("LENGTH 1.875000\n"), std::string::npos) << one;
}

TEST(WriteRpp, NeverReplacesAFileAndPassesTheOutsideCheck) {
  temp_dir::TempDir dir("rpp-writer");
  build::BuildPlan plan;
  plan.items = {rpp_writer_item("Kick", Group::Drums, "Audio/Kick.wav"),
                rpp_writer_item("Snare", Group::Drums, "Audio/Snare.wav")};
  const auto existing = dir.write("Song.RPP", "mine");
  ASSERT_FALSE(write_rpp(plan, existing));
  // A refused write must also leave the old bytes in place, so they are read back.
  EXPECT_EQ(*files::read_whole(existing, 100),
            std::vector<std::byte>({std::byte{'m'}, std::byte{'i'}, std::byte{'n'}, std::byte{'e'}}));
  const auto out = dir / "New.RPP";
  ASSERT_TRUE(write_rpp(plan, out));
  QUOR_NEED_TOOLS("python3");
  const auto check = tools::run(
      "python3", {(tools::source_dir() / "quor-core/session/reaper/rpp_check.py").native(), out.native()});
  EXPECT_TRUE(check.ok()) << check.out;
  // The second field is the change in folder depth; 1, 0 and -1 sum to zero, so the folder is
  // closed again.
  EXPECT_EQ(check.out, "Drums|1|\nKick|0|\nSnare|-1|\n");
}

}  // namespace
}  // namespace quor_core::session
