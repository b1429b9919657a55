/*
 * Pins down the exact messages, severities and order of the review's notes, using small sessions
 * built in memory. Each test creates assets, changes just the facts under study, passes them to
 * file_notes with a hand-made session estimate, and looks findings up by asset id and code.
 * Passing an empty considered list keeps the session-level checks out, so a test can isolate the
 * per-file notes. Expected texts are spelled out in full, so a change of wording or rounding in
 * the notes has to be matched here.
 */
#include "quor-core/review/notes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/assets.hpp"

namespace quor_core::review {
namespace {

using assets::audio_asset;
using lexicon::Group;
using lexicon::Mode;
using model::IssueSeverity;
using music_model::Confidence;

// The pointers aim at the elements of v, so v must outlive the result and must not grow while it
// is in use.
std::vector<const model::Asset*> refs(const std::vector<model::Asset>& v) {
  std::vector<const model::Asset*> out;
  for (const auto& a : v) out.push_back(&a);
  return out;
}

// Codes come out in the order of the findings, so comparing the result with a list checks the
// order of kinds as well as their presence.
std::vector<std::string> codes(const std::vector<Finding>& f, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& x : f)
    if (x.asset_id == id) out.push_back(x.code);
  return out;
}

// Returns the first match, or null when the note is absent, which is what the EXPECT_FALSE checks
// rely on. The pointer aims into f, so f has to stay alive and unchanged.
const Finding* note(const std::vector<Finding>& f, const std::string& id, const std::string& code) {
  for (const auto& x : f)
    if (x.asset_id == id && x.code == code) return &x;
  return nullptr;
}

// An omitted tempo or key stays unset in the estimate. The rate defaults to 48000, which is the
// "most files are 48 kHz" side of the sample-rate message.
SessionEstimate session(std::optional<float> bpm, std::optional<lexicon::MusicalKey> key,
                        std::uint32_t rate = 48000) {
  SessionEstimate e;
  if (bpm) e.tempo = SessionTempo{*bpm, Confidence::High, "from the file names", 1, 1, {}};
  if (key) e.key = SessionKey{*key, Confidence::High, "from the file names", 1, 1, {}};
  e.sample_rate = rate;
  return e;
}

TEST(FileNotes, FormatLengthAndSilence) {
  std::vector<model::Asset> v;
  for (int i = 0; i < 3; ++i) v.push_back(audio_asset(fmt::format("s{}", i), fmt::format("Stem {}.wav", i)));
  // Each reference from emplace_back is used only before the next one is added, because growing
  // the vector may move its elements and leave older references dangling.
  auto& slow = v.emplace_back(audio_asset("rate", "Other rate.wav"));
  slow.audio->sample_rate = 44100;
  slow.audio->bits_per_sample = 16;
  auto& short_one = v.emplace_back(audio_asset("short", "Short.wav"));
  // The expected message puts the typical length at 1:00.0, so 40 s gives 60 - 40 = 20.0 s
  // shorter.
  short_one.audio->duration_secs = 40.0;
  auto& silent = v.emplace_back(audio_asset("silent", "Silent.wav"));
  silent.audio->sample_rate = 44100;
  silent.stats.emplace();
  silent.stats->silent = true;
  silent.stats->clipped_runs = 3;
  // F# major would clash with the C major session, and the three clipped runs above would count as
  // clipping. The expected codes hold neither, so silence suppresses both notes while the
  // sample-rate note remains.
  silent.key = lexicon::MusicalKey{"F#", Mode::Major};
  auto& mp3 = v.emplace_back(audio_asset("mp3", "Guide.mp3"));
  mp3.audio->sample_format = model::SampleFormat::Compressed;
  mp3.audio->codec = "MP3";
  auto& ref = v.emplace_back(audio_asset("ref", "Ref.mp3"));
  // Compressed like the MP3 above, but a reference track is not expected to be a stem, so the
  // lossy note must not appear.
  ref.audio->sample_format = model::SampleFormat::Compressed;
  ref.label.group = Group::Reference;
  auto& unknown_rate = v.emplace_back(audio_asset("norate", "No rate.wav"));
  // With no known rate there is nothing to compare, so the file must get no sample-rate note
  // rather than count as different.
  unknown_rate.audio->sample_rate.reset();

  const auto f = file_notes(v, refs(v), session(std::nullopt, lexicon::MusicalKey{"C", Mode::Major}));
  EXPECT_EQ(note(f, "rate", "sample-rate")->message,
            "Recorded at 44.1 kHz, while most files are 48 kHz. A session runs at one rate, so this file "
            "will need converting.");
  EXPECT_EQ(note(f, "rate", "bit-depth")->message, "16-bit, while most files are 24-bit.");
  EXPECT_EQ(note(f, "short", "length")->message,
            "20.0 s shorter than most stems (1:00.0). It may have been exported from a different range.");
  EXPECT_EQ(codes(f, "silent"), (std::vector<std::string>{"sample-rate", "silent"}));
  EXPECT_EQ(note(f, "mp3", "lossy")->message,
            "A compressed MP3 file. Ask for a WAV or AIFF if this is meant to be a stem.");
  EXPECT_TRUE(codes(f, "ref").empty());
  EXPECT_TRUE(codes(f, "norate").empty());
  EXPECT_TRUE(codes(f, "s0").empty());
}

TEST(FileNotes, LevelStatistics) {
  struct Case {
    std::uint64_t clipped;
    std::string message;
    IssueSeverity severity;
  };
  // The severity changes between 9 and 10 clipped runs, so both sides of that limit are tested.
  // The single run checks the singular "place".
  for (const Case& c : {Case{1, "Clips in 1 place.", IssueSeverity::Warning},
                        Case{9, "Clips in 9 places.", IssueSeverity::Warning},
                        Case{10, "Clips in 10 places.", IssueSeverity::Critical}}) {
    auto a = audio_asset("a", "a.wav");
    a.stats.emplace();
    a.stats->peak = 1.0f;
    a.stats->clipped_runs = c.clipped;
    const std::vector<model::Asset> v = {a};
    // Each case expects exactly one finding, and the ASSERT on the size stops the test before f[0]
    // is read from an empty list.
    const auto f = file_notes(v, {}, {});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, c.message);
    EXPECT_EQ(f[0].severity, c.severity);
  }
  auto a = audio_asset("a", "a.wav");
  a.stats.emplace();
  // A peak of 0.01 is 20 * log10(0.01) = -40 dBFS, and the offset of 0.025 below reads as 2.5% of
  // full scale.
  a.stats->peak = 0.01f;
  a.stats->dc_offset = 0.025f;
  a.stats->identical_channels = true;
  // The silence is counted in frames: 96000 frames at 48 kHz make the 2.0 s in the message.
  a.stats->lead_silence_frames = 48000 * 2;
  const std::vector<model::Asset> v = {a};
  const auto f = file_notes(v, {}, {});
  // The peak is set before the offset, yet "dc-offset" is expected before "quiet": the order
  // belongs to the kinds of note, not to how the facts were filled in.
  EXPECT_EQ(codes(f, "a"), (std::vector<std::string>{"dc-offset", "quiet", "fake-stereo", "late-start"}));
  EXPECT_EQ(note(f, "a", "quiet")->message, "Very quiet: it peaks at -40 dBFS.");
  EXPECT_EQ(note(f, "a", "dc-offset")->message,
            "DC offset of 2.5%: the waveform sits off-centre, which wastes headroom.");
  EXPECT_EQ(note(f, "a", "fake-stereo")->area, Area::Clean);
  EXPECT_EQ(note(f, "a", "late-start")->message,
            "Starts after 2.0 s of silence. That's usually intentional, so it lines up with the song.");
}

TEST(FileNotes, TempoKeyAndSound) {
  std::vector<model::Asset> v;
  // Sets a tempo estimated from the audio, which leads to "tempo-mismatch". The cases that set
  // tempo_bpm directly stand for a tempo read from the name and lead to "tempo-disagrees".
  auto heard = [&](std::string id, float bpm) {
    auto& a = v.emplace_back(audio_asset(id, id + ".wav"));
    a.features.emplace();
    a.features->tempo = features::TempoEstimate{bpm, Confidence::High};
  };
  // Half or double the session tempo counts as agreement: 60 * 2 = 120 here, and 240 / 2 = 120
  // below. Neither 100 nor 90 reaches 120 that way, so both get a note.
  heard("half", 60);
  heard("off", 100);
  v.emplace_back(audio_asset("double", "double.wav")).tempo_bpm = 240.0f;
  v.emplace_back(audio_asset("ninety", "ninety.wav")).tempo_bpm = 90.0f;
  v.emplace_back(audio_asset("relative", "relative.wav")).key = lexicon::MusicalKey{"A", Mode::Minor};
  // Db and C# are two spellings of pitch class 1, so this key must agree with a C# major session.
  v.emplace_back(audio_asset("enharmonic", "enh.wav")).key = lexicon::MusicalKey{"Db", Mode::Major};
  v.emplace_back(audio_asset("other", "other.wav")).key = lexicon::MusicalKey{"D", Mode::Major};
  auto& fx = v.emplace_back(audio_asset("fx", "Riser.wav"));
  fx.label = {Group::Fx, "riser", Confidence::High, classify::LabelSource::Filename, std::nullopt};
  fx.features.emplace();
  // The guess is a different group with high confidence, yet no note is expected for an effect.
  // The guitar below gets one on medium confidence alone.
  fx.features->guess = classify::Classification{Group::Drums, "kick", Confidence::High,
                                                classify::LabelSource::Audio, std::nullopt};
  auto& gtr = v.emplace_back(audio_asset("gtr", "Gtr.wav"));
  gtr.label = {Group::Guitars, "guitar", Confidence::High, classify::LabelSource::Filename, std::nullopt};
  gtr.features.emplace();
  gtr.features->guess = classify::Classification{Group::Keys, std::nullopt, Confidence::Medium,
                                                 classify::LabelSource::Audio, std::nullopt};

  const auto f = file_notes(v, {}, session(120.0f, lexicon::MusicalKey{"C#", Mode::Major}));
  EXPECT_FALSE(note(f, "half", "tempo-mismatch"));
  EXPECT_EQ(note(f, "off", "tempo-mismatch")->message, "Sounds like 100 BPM, while the session is 120 BPM.");
  EXPECT_FALSE(note(f, "double", "tempo-disagrees"));
  EXPECT_EQ(
      note(f, "ninety", "tempo-disagrees")->message,
      "Its name says 90 BPM, while the session is 120 BPM. It may be from another song or another version.");
  EXPECT_FALSE(note(f, "enharmonic", "key-disagrees"));
  EXPECT_EQ(note(f, "other", "key-disagrees")->message,
            "Its name says D major, while the session is in C# major.");
  EXPECT_EQ(note(f, "other", "key-disagrees")->severity, IssueSeverity::Warning);
  EXPECT_TRUE(note(f, "relative", "key-disagrees"));  // A minor is relative to C, not C#
  EXPECT_FALSE(note(f, "fx", "sounds-different"));
  EXPECT_EQ(note(f, "gtr", "sounds-different")->message,
            "Named like guitar, but it sounds more like something else. Worth a listen.");

  // The same assets against C major: A minor shares its notes, so the relative key now counts as
  // agreement.
  const auto in_c = file_notes(v, {}, session(120.0f, lexicon::MusicalKey{"C", Mode::Major}));
  EXPECT_FALSE(note(in_c, "relative", "key-disagrees"));
}

TEST(FileNotes, SessionLevelChecks) {
  // The bass series has a hole at 3 and the reference series one at 2. Only the bass hole may be
  // reported, since the references are put in the Reference group below.
  std::vector<model::Asset> v = {audio_asset("b1", "Bass 1.wav"), audio_asset("b2", "Bass 2.wav"),
                                 audio_asset("b4", "Bass 4.wav"), audio_asset("r1", "Ref 1.wav"),
                                 audio_asset("r3", "Ref 3.wav")};
  v[3].label.group = v[4].label.group = Group::Reference;
  const auto f = file_notes(v, refs(v), {});
  ASSERT_EQ(f.size(), 1u);
  // Compares the whole record, so the asset that carries the note (the first of the series), its
  // area and its severity are fixed along with the text.
  EXPECT_EQ(f[0],
            (Finding{"b1", "missing-stem", "Bass 3 seems to be missing: there's Bass 1, Bass 2, and Bass 4.",
                     Area::Check, false, IssueSeverity::Warning}));
  EXPECT_TRUE(file_notes(v, {}, {}).empty());  // no considered files: no session-level notes

  // Files that carry their own placement get no timing notes.
  std::vector<model::Asset> placed;
  // The first file's onsets fall at 20, 57, 94 and so on, the others' at 0, 37, 74. The spacing is
  // equal but shifted by 20 slots, which is the pattern of a stem out of time with the rest.
  for (int i = 0; i < 4; ++i) {
    auto& a = placed.emplace_back(audio_asset(fmt::format("p{}", i), fmt::format("x{}.wav", i)));
    a.features.emplace();
    a.features->onsets.assign(400, 0);
    for (std::size_t k = (i == 0 ? 20u : 0u); k < 400; k += 37) a.features->onsets[k] = 200;
    // The time reference is the placement that must silence the timing note, despite the shifted
    // onsets.
    a.audio->time_reference = 1000;
  }
  EXPECT_TRUE(file_notes(placed, refs(placed), {}).empty());
}

// Times are rounded to the tenth before they are split, so a length just short of a whole minute
// never reads as sixty seconds.
TEST(FileNotes, TimeTexts) {
  // 59.94 rounds to 59.9 and stays in seconds, while 59.96 rounds to 60.0 and becomes "1:00.0".
  // The last case shows that minutes run on past 59 instead of turning into hours.
  const std::pair<double, std::string_view> cases[] = {
      {12.5, "12.5 s"},   {185.2, "3:05.2"},  {59.94, "59.9 s"},    {59.96, "1:00.0"},
      {119.96, "2:00.0"}, {179.97, "3:00.0"}, {3599.99, "60:00.0"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(time_text(secs), text) << secs;
}

}  // namespace
}  // namespace quor_core::review
