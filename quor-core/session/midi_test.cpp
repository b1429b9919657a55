/*
 * Tests parse on MIDI files assembled byte by byte, so that broken and unusual forms can be
 * written down exactly. The builders nest: put_be and put_vlq write numbers, midi_track_chunk
 * wraps events in a chunk, midi_file_of puts a header before the chunks, and parse_midi_bytes
 * hands the result to parse. Tables of named cases cover lengths, tempos, names, refusals and
 * damage. The last test instead compares with the notes Python's mido library finds in files it
 * wrote itself.
 */
#include "quor-core/session/midi.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::midi {
namespace {

using MidiBytes = std::vector<std::uint8_t>;

// Writes the n low bytes of v, highest first: 480 in two bytes is 0x01 0xE0.
void put_be(MidiBytes& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_vlq(MidiBytes& out, std::uint32_t v) {
  // The seven-bit groups come out lowest first and are turned round at the end. 480 gives 0x60,
  // then 0x83, and is stored as 0x83 0x60; 0 still gives one byte.
  MidiBytes rev{static_cast<std::uint8_t>(v & 0x7F)};
  while ((v >>= 7) != 0) rev.push_back(static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
  out.insert(out.end(), rev.rbegin(), rev.rend());
}

// One track's events as (delta, event bytes) pairs; the chunk head is added here.
struct MidiEvent {
  std::uint32_t delta;
  MidiBytes bytes;
};

// The chunk length is known only once the events are encoded, so the body is built first. No
// end-of-track event is added; a test that needs one lists kEnd.
MidiBytes midi_track_chunk(const std::vector<MidiEvent>& events) {
  MidiBytes body;
  for (const auto& e : events) {
    put_vlq(body, e.delta);
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  MidiBytes out{'M', 'T', 'r', 'k'};
  put_be(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// count replaces the number of chunks in the header, for files whose header and contents disagree.
MidiBytes midi_file_of(std::uint16_t format, std::uint16_t division, const std::vector<MidiBytes>& chunks,
                       std::optional<std::uint16_t> count = std::nullopt) {
  // The header is 14 bytes, with the low byte of its length at index 7 and the first chunk at 14;
  // tests below patch bytes by these positions.
  MidiBytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  put_be(out, format, 2);
  put_be(out, count.value_or(static_cast<std::uint16_t>(chunks.size())), 2);
  put_be(out, division, 2);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Result<MidiFile> parse_midi_bytes(const MidiBytes& b) {
  return parse(std::as_bytes(std::span(b.data(), b.size())));
}

// The casts keep the low 24 bits: 500000 becomes 0x07 0xA1 0x20.
MidiBytes tempo_event(std::uint32_t us) {
  return {0xFF,
          0x51,
          0x03,
          static_cast<std::uint8_t>(us >> 16),
          static_cast<std::uint8_t>(us >> 8),
          static_cast<std::uint8_t>(us)};
}

const MidiBytes kEnd = {0xFF, 0x2F, 0x00};

// All cases use 480 ticks per beat. 8160 ticks are 17 beats and round up to 20, and an end of
// track at 960 + 18240 = 19200 ticks gives 40.
TEST(MidiParse, LengthsInBeatsRoundUpToWholeBars) {
  struct Case {
    const char* what;
    std::vector<MidiEvent> events;
    std::vector<Note> notes;
    double length_beats;
  };
  // In the stacked case the note-ons fall at ticks 100 and 200 and the offs at 300 and 400. The
  // first off ends the older note, velocity 90, so both last 200 ticks; pairing with the newest
  // would give 100 and 300.
  const std::vector<Case> cases = {
      {"one note of two beats", {{0, {0x90, 60, 100}}, {960, {0x80, 60, 0}}}, {{0, 2, 60, 100, 0}}, 4},
      {"a note ending at 17 beats", {{0, {0x90, 60, 100}}, {8160, {0x80, 60, 0}}}, {{0, 17, 60, 100, 0}}, 20},
      {"end of track at 40 beats",
       {{0, {0x90, 60, 100}}, {960, {0x80, 60, 0}}, {18240, kEnd}},
       {{0, 2, 60, 100, 0}},
       40},
      {"stacked notes complete in arrival order",
       {{100, {0x91, 62, 90}}, {100, {0x91, 62, 80}}, {100, {0x81, 62, 0}}, {100, {0x91, 62, 0}}},
       {{100.0 / 480, 200.0 / 480, 62, 90, 1}, {200.0 / 480, 200.0 / 480, 62, 80, 1}},
       4},
      {"running status carries a second note-on",
       {{0, {0x90, 60, 100}}, {0, {64, 100}}, {480, {0x80, 60, 0}}, {0, {0x80, 64, 0}}},
       {{0, 1, 60, 100, 0}, {0, 1, 64, 100, 0}},
       4},
      {"a note without note-off ends with the track",
       {{0, {0x90, 60, 100}}, {1920, {0xB0, 7, 100}}},
       {{0, 4, 60, 100, 0}},
       4},
      {"a zero-length note is dropped", {{0, {0x90, 60, 100}}, {0, {0x80, 60, 0}}}, {}, 4},
      {"a note-off without a note-on is ignored",
       {{0, {0x80, 60, 0}}, {480, {0x90, 61, 1}}, {480, {0x90, 61, 0}}},
       {{1, 1, 61, 1, 0}},
       4},
      {"program change takes one data byte under running status",
       {{0, {0xC0, 5}}, {0, {6}}, {0, {0x90, 60, 100}}, {480, {0x90, 60, 0}}},
       {{0, 1, 60, 100, 0}},
       4},
  };
  for (const auto& c : cases) {
    auto file = parse_midi_bytes(midi_file_of(0, 480, {midi_track_chunk(c.events)}));
    ASSERT_TRUE(file) << c.what << ": " << file.error().display();
    // Exact comparison works because the expected fractions use the same divisions as parse.
    EXPECT_EQ(file->notes, c.notes) << c.what;
    EXPECT_EQ(file->length_beats, c.length_beats) << c.what;
  }
}

TEST(MidiParse, TempoAndNameTakeTheFirstUsableEvent) {
  struct Case {
    const char* what;
    std::vector<MidiEvent> events;
    std::optional<double> tempo;
    std::optional<std::string> name;
  };
  // The broken name ends in 0xC3, which opens a two-byte character that never completes, so a
  // replacement character takes its place.
  const std::vector<Case> cases = {
      {"500000 us is 120 BPM", {{0, tempo_event(500000)}}, 120.0, std::nullopt},
      {"four data bytes are ignored",
       {{0, {0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00}}},
       std::nullopt,
       std::nullopt},
      {"zero is ignored and a later one used",
       {{0, tempo_event(0)}, {10, tempo_event(600000)}},
       100.0,
       std::nullopt},
      {"a tempo change later in the music is ignored",
       {{0, tempo_event(500000)}, {10, tempo_event(600000)}},
       120.0,
       std::nullopt},
      {"a blank name gives way to a later one",
       {{0, {0xFF, 0x03, 0x03, ' ', ' ', ' '}}, {0, {0xFF, 0x03, 0x06, ' ', 'B', 'a', 's', 's', ' '}}},
       std::nullopt,
       "Bass"},
      {"a broken UTF-8 name is kept with a replacement character",
       {{0, {0xFF, 0x03, 0x02, 'A', 0xC3}}},
       std::nullopt,
       "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto file = parse_midi_bytes(midi_file_of(1, 96, {midi_track_chunk(c.events)}));
    ASSERT_TRUE(file) << c.what << ": " << file.error().display();
    // Looks at the starting tempo alone; a later event, such as 600000 after 500000, goes into
    // tempo_changes.
    EXPECT_EQ(file->tempo_bpm, c.tempo) << c.what;
    EXPECT_EQ(file->name, c.name) << c.what;
  }
}

TEST(MidiParse, TempoChangesKeepWhereTheyFallInBeatsAndSeconds) {
  // 128, 128 again, 64, 200, 72 BPM a beat apart (96 ticks): the repeat is no change, the 0 is no tempo.
  auto file = parse_midi_bytes(midi_file_of(1, 96,
                                            {midi_track_chunk({{0, tempo_event(468750)},
                                                               {96, tempo_event(468750)},
                                                               {96, tempo_event(937500)},
                                                               {96, tempo_event(300000)},
                                                               {96, tempo_event(0)},
                                                               {96, tempo_event(833333)},
                                                               {0, kEnd}})}));
  // In BPM, 468750 is 128, 937500 is 64, 300000 is 200 and 833333 is just over 72. The event with
  // 0 sets nothing, but its 96 ticks still pass, which puts the 72 on beat 5.
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->tempo_bpm, 128.0);
  ASSERT_EQ(file->tempo_changes.size(), 3u);
  // Two beats at 128 (0.9375 s), one at 64 (0.9375 s), two at 200 (0.6 s).
  const std::array<midi::TempoChange, 3> want{{{2, 0.9375, 64}, {3, 1.875, 200}, {5, 2.475, 72}}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(file->tempo_changes[i].beat, want[i].beat) << i;
    EXPECT_NEAR(file->tempo_changes[i].secs, want[i].secs, 1e-9) << i;
    // The tolerance is wider here because 60000000 / 833333 is about 72.00003, not 72.
    EXPECT_NEAR(file->tempo_changes[i].bpm, want[i].bpm, 1e-4) << i;
  }
  // Beat 6 lies one beat past the last change, at 72. Beat 1 on the next line comes before the
  // first change and uses the starting tempo.
  EXPECT_NEAR(midi::seconds_at(6, 128, file->tempo_changes), 2.475 + 60.0 / 72.0, 1e-6);
  EXPECT_DOUBLE_EQ(midi::seconds_at(1, 128, file->tempo_changes), 60.0 / 128.0);

  // A tempo track after the note track: its changes come in time order whatever the track order,
  // and of two at one tick the last holds.
  auto two = parse_midi_bytes(midi_file_of(1, 480,
                                           {midi_track_chunk({{0, tempo_event(500000)}, {0, kEnd}}),
                                            midi_track_chunk({{1920, tempo_event(1000000)},
                                                              {0, tempo_event(250000)},
                                                              {1920, tempo_event(500000)},
                                                              {0, kEnd}})}));
  ASSERT_TRUE(two) << two.error().display();
  // Four beats at 120 take 2 s and four at 240 take 1 s. The 60 BPM event at tick 1920 is replaced
  // by the 240 at the same tick and, lasting no ticks, adds no time.
  EXPECT_EQ(two->tempo_changes, (std::vector<midi::TempoChange>{{4, 2, 240}, {8, 3, 120}}));
}

// The table reaches all six refusal constants. The three headers patched first are otherwise well
// formed, so each fails for the one reason it is here for.
TEST(MidiParse, RefusesOnlyWithItsFiveSentences) {
  MidiBytes long_header = midi_file_of(0, 480, {});
  long_header[7] = 40;  // claims 40 header bytes; there are 6
  MidiBytes short_header = midi_file_of(0, 480, {});
  short_header[7] = 5;
  MidiBytes thirteen = midi_file_of(0, 480, {});
  // The magic is right, but parse needs 14 bytes before it reads any field.
  thirteen.resize(13);
  struct Case {
    const char* what;
    MidiBytes bytes;
    std::string_view sentence;
  };
  // The RIFF case has valid header fields, so the magic alone refuses it. 0xE728 has its top bit
  // set, the mark of SMPTE timing, and 0x3C is a data byte with no status before it.
  const std::vector<Case> cases = {
      {"empty", {}, kNotMidi},
      {"13 bytes", thirteen, kNotMidi},
      {"RIFF magic", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}, kNotMidi},
      {"header length past the data", long_header, kDamagedHeader},
      {"header length below 6", short_header, kDamagedHeader},
      {"format 2", midi_file_of(2, 480, {midi_track_chunk({})}), kFormat2},
      {"SMPTE 25 frames", midi_file_of(0, 0xE728, {midi_track_chunk({})}), kSmpte},
      {"division 0", midi_file_of(0, 0, {midi_track_chunk({})}), kNoDivision},
      {"a data byte first", midi_file_of(0, 480, {midi_track_chunk({{0, {0x3C, 100}}})}), kDamagedTrack},
  };
  for (const auto& c : cases) {
    auto file = parse_midi_bytes(c.bytes);
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error().display(), c.sentence) << c.what;
  }
}

TEST(MidiParse, DamagePastTheHeaderEndsTheTrackAndKeepsWhatWasRead) {
  // Ends with a note-on that nothing follows: it starts and ends at tick 480, so a full read gives
  // one note.
  const auto good = midi_track_chunk({{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}, {0, {0x90, 62, 100}}});
  // A chunk claiming more than the data: read up to the end of the data.
  auto overlong = midi_file_of(0, 480, {good});
  // The top byte of the chunk length, 4 bytes into the chunk that starts at 14.
  overlong[14 + 4] = 0x7F;
  auto file = parse_midi_bytes(overlong);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->notes.size(), 1u);  // the second note-on has no off and no length

  struct Case {
    const char* what;
    MidiBytes body;
    std::size_t notes;
  };
  // Where a held note survives a broken ending, the delta 0x83 0x60 moved the time to tick 480
  // before the damage, so the note has a length. In the first case the bad delta itself stops the
  // track at tick 0, and the note is dropped. Key 200 pairs with its own note-off before it is
  // capped to 127.
  const std::vector<Case> cases = {
      {"a five-byte delta time", {0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 60, 0}, 0},
      {"a meta length that never ends",
       {0x90, 60, 100, 0x83, 0x60, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       1},
      {"a meta length past the chunk",
       {0x90, 60, 100, 0x83, 0x60, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'},
       1},
      {"a sysex length past the chunk", {0x90, 60, 100, 0x83, 0x60, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1}, 1},
      {"a note-off cut in half", {0x90, 60, 100, 0x83, 0x60, 0x80, 60}, 1},
      {"a key number above 127 after a status byte", {0x90, 0xC8, 100, 0x83, 0x60, 0x80, 0xC8, 0}, 1},
  };
  for (const auto& c : cases) {
    MidiBytes chunk{'M', 'T', 'r', 'k'};
    // The bodies are raw bytes because midi_track_chunk can't write broken deltas. The extra 1
    // counts the delta byte pushed next.
    put_be(chunk, static_cast<std::uint32_t>(c.body.size() + 1), 4);
    chunk.push_back(0);  // the first delta time
    chunk.insert(chunk.end(), c.body.begin(), c.body.end());
    auto parsed = parse_midi_bytes(midi_file_of(0, 480, {chunk}));
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().display();
    EXPECT_EQ(parsed->notes.size(), c.notes) << c.what;
    for (const auto& n : parsed->notes) EXPECT_LE(n.key, 127) << c.what;
  }

  // More tracks announced than present, a foreign chunk counted as one, and a track count of 0.
  const auto foreign = MidiBytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2};
  // The header announces one chunk and the foreign one uses it up, so the good track is never
  // read.
  auto counted = parse_midi_bytes(midi_file_of(1, 480, {foreign, good}, 1));
  ASSERT_TRUE(counted);
  EXPECT_TRUE(counted->notes.empty());
  auto announced = parse_midi_bytes(midi_file_of(1, 480, {good}, 9));
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->notes.size(), 1u);
  auto none = parse_midi_bytes(midi_file_of(1, 480, {good}, 0));
  ASSERT_TRUE(none);
  // With no tracks to read, parse arrives at the defaults of MidiFile, its length of 4 included.
  EXPECT_EQ(*none, MidiFile{});

  // Every cut of a valid file reads or is refused with a sentence, never more.
  const auto whole = midi_file_of(1, 480, {good, midi_track_chunk({{0, tempo_event(500000)}, {5, kEnd}})});
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    auto part = parse_midi_bytes(MidiBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    if (part) {
      // The good track holds two note-ons, so no cut can give more notes than that.
      EXPECT_LE(part->notes.size(), 2u) << cut;
    } else {
      EXPECT_FALSE(part.error().display().empty()) << cut;
    }
  }
}

// Files written by an outside library (format 0 and 1, running status, stacked and zero-length
// notes) read to the same notes that library's own reader finds, and to the tempo midicsv shows.
TEST(MidiParse, AgreesWithAnOutsideReader) {
  QUOR_NEED_TOOLS("python3");
  // A CI run without mido fails instead of skipping, so the comparison can't drop out unnoticed
  // there.
  if (!tools::run("python3", {"-c", "import mido"}).ok()) {
    if (tools::in_ci()) {
      FAIL() << "python3-mido is not installed";
    }
    GTEST_SKIP() << "python3-mido is not installed";
  }
  temp_dir::TempDir dir("midi-mido");
  // Writes two files, reads them back with mido and prints a head line with name, ticks per beat
  // and note count, then one line per note in ticks. Its pairing, dropping of zero lengths and
  // sort order repeat the rules of parse, since the notes are compared one by one.
  const char* script = R"PY(
import sys, os, mido
out = sys.argv[1]
def save(name, fmt, tracks, tpq=480):
    f = mido.MidiFile(type=fmt, ticks_per_beat=tpq)
    for t in tracks:
        tr = mido.MidiTrack(); tr.extend(t); f.tracks.append(tr)
    f.save(os.path.join(out, name))
M = mido.Message; MM = mido.MetaMessage
save('zero.mid', 0, [[MM('set_tempo', tempo=500000), M('note_on', note=60, velocity=100, time=0),
     M('note_on', note=64, velocity=90, time=0), M('note_off', note=60, time=480),
     M('note_on', note=64, velocity=0, time=0), M('note_on', note=67, velocity=0, time=0),
     M('note_on', note=70, velocity=5, channel=3, time=10), M('note_off', note=70, channel=3, time=0)]])
save('one.mid', 1, [[MM('track_name', name='Keys'), MM('set_tempo', tempo=461538)],
     [M('note_on', note=50, velocity=80, time=100), M('note_on', note=50, velocity=70, time=100),
      M('note_off', note=50, time=100), M('note_off', note=50, time=100), M('note_on', note=52, velocity=127, channel=9, time=7)],
     [M('control_change', control=7, value=100), M('note_on', note=40, velocity=1, time=960), M('note_off', note=40, time=333)]], tpq=96)
for name in sorted(os.listdir(out)):
    f = mido.MidiFile(os.path.join(out, name))
    notes = []
    for tr in f.tracks:
        tick, pend = 0, {}
        for m in tr:
            tick += m.time
            if m.type == 'note_on' and m.velocity > 0:
                pend.setdefault((m.channel, m.note), []).append((tick, m.velocity))
            elif m.type in ('note_on', 'note_off'):
                q = pend.get((m.channel, m.note))
                if q: on, v = q.pop(0); notes.append((on, tick - on, m.note, v, m.channel))
        for (ch, k), q in pend.items():
            for on, v in q: notes.append((on, tick - on, k, v, ch))
    notes = [n for n in notes if n[1] > 0]
    notes.sort(key=lambda n: (n[0], n[2], n[4]))
    print(name, f.ticks_per_beat, len(notes))
    for n in notes: print(*n)
)PY";
  auto ran = tools::run("python3", {"-c", script, dir.path().native()});
  ASSERT_TRUE(ran.ok()) << ran.out;
  std::istringstream in(ran.out);
  std::string name;
  int files = 0;
  // Each round reads one head line and then its note lines, which leaves the stream at the next
  // head line.
  for (unsigned tpq = 0, count = 0; in >> name >> tpq >> count; ++files) {
    std::ifstream f(dir.path() / name, std::ios::binary);
    const MidiBytes bytes((std::istreambuf_iterator<char>(f)), {});
    auto parsed = parse_midi_bytes(bytes);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().display();
    // Has to stop the test on a mismatch, since the loop below takes one line per parsed note and
    // would lose its place.
    ASSERT_EQ(parsed->notes.size(), count) << name;
    for (const auto& n : parsed->notes) {
      // Read as unsigned because >> into a uint8_t takes a single character.
      unsigned on = 0, len = 0, key = 0, vel = 0, ch = 0;
      in >> on >> len >> key >> vel >> ch;
      EXPECT_EQ(n, (Note{static_cast<double>(on) / tpq, static_cast<double>(len) / tpq,
                         static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(vel),
                         static_cast<std::uint8_t>(ch)}))
          << name;
    }
    if (tools::have("midicsv")) {
      auto csv = tools::run("midicsv", {(dir.path() / name).native()});
      ASSERT_TRUE(csv.ok()) << name;
      // midicsv prints the microseconds per beat after this label, which is 7 characters long.
      const auto at = csv.out.find("Tempo, ");
      ASSERT_NE(at, std::string::npos) << name;
      const double us = std::stod(csv.out.substr(at + 7));
      ASSERT_TRUE(parsed->tempo_bpm) << name;
      EXPECT_DOUBLE_EQ(*parsed->tempo_bpm, 60'000'000.0 / us) << name;
    }
  }
  // Catches a script that printed nothing, which would skip the loop and its checks.
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace quor_core::midi
