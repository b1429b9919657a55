// Suggested sample names.
#include "quor-core/samples/names.hpp"

#include <gtest/gtest.h>

namespace quor_core::samples {
namespace {

using music_model::Confidence;

TEST(SampleNames, SuggestedNamesKeepWhatTheOldNameStillSays) {
  const lexicon::MusicalKey a_minor{"A", lexicon::Mode::Minor};
  const lexicon::MusicalKey c_sharp_minor{"C#", lexicon::Mode::Minor};
  struct Case {
    std::string file;
    std::optional<float> bpm;
    std::optional<Confidence> bpm_conf;
    std::optional<lexicon::MusicalKey> key;
    std::optional<Confidence> key_conf;
    SampleClass cls;
    std::optional<std::string> part;
    std::string want;
  } cases[] = {
      {"Kick.wav", {}, {}, {}, {}, SampleClass::Kick, {}, "Kick"},
      {"Kick Hard 01.wav", {}, {}, {}, {}, SampleClass::Kick, {}, "Kick - Hard 01"},
      {"Drum Loop 120bpm Am.wav", 120.f, Confidence::High, a_minor, Confidence::High, SampleClass::Loop,
       "Drum", "Drum Loop - 120 BPM - Am"},
      {"A min Pad.wav", {}, {}, a_minor, Confidence::Medium, SampleClass::Other, {}, "Other - Pad - Am"},
      // A sample number before a key, or a chord after it, is not part of the key and stays.
      {"KICK_01_C#m_128bpm.wav",
       {},
       {},
       c_sharp_minor,
       Confidence::High,
       SampleClass::Kick,
       {},
       "Kick - 01 128bpm - C#m"},
      {"Am-C-F-G.wav", {}, {}, a_minor, Confidence::High, SampleClass::Other, {}, "Other - C F G - Am"},
      {"Pad F# min.wav",
       {},
       {},
       lexicon::MusicalKey{"F#", lexicon::Mode::Minor},
       Confidence::High,
       SampleClass::Other,
       {},
       "Other - Pad - F#m"},
      {"Groove.wav", 119.97f, Confidence::Medium, {}, {}, SampleClass::Loop, {}, "Loop - Groove - 120 BPM"},
      {"Groove.wav", 92.5f, Confidence::Medium, {}, {}, SampleClass::Loop, {}, "Loop - Groove - 92.5 BPM"},
      // A tempo known only a little is not written, and the old tempo words stay.
      {"Groove 92.wav", 92.f, Confidence::Low, {}, {}, SampleClass::Loop, {}, "Loop - Groove 92"},
      // A one-shot's tempo is never written.
      {"Hit 120.wav", 120.f, Confidence::High, {}, {}, SampleClass::Perc, {}, "Perc - Hit 120"},
      {"Snare.sample.wav", {}, {}, {}, {}, SampleClass::Snare, {}, "Snare"},
      // The whole name is the stem when what follows its last "." is longer than 6 bytes.
      {"Pad.version12", {}, {}, {}, {}, SampleClass::Other, {}, "Other - Pad version12"},
      {"Other.wav", {}, {}, {}, {}, SampleClass::Other, {}, "Other"},
      {"Drums Bass.wav", {}, {}, {}, {}, SampleClass::Loop, "Drum", "Drum Loop - Bass"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(suggest_name(c.file, c.bpm, c.bpm_conf, c.key, c.key_conf, c.cls, c.part), c.want) << c.file;
}

TEST(SampleNames, PiecesSplitAtEverythingButLettersDigitsAndSharps) {
  EXPECT_EQ(name_pieces("F#_pad--Été 2"), (std::vector<std::string>{"F#", "pad", "Été", "2"}));
  // Accents written apart from their letter (as names often come from macOS) and the marks of
  // Indic scripts stay in their word.
  EXPECT_EQ(name_pieces("Cafe\u0301 Hat"), (std::vector<std::string>{"Cafe\u0301", "Hat"}));
  EXPECT_EQ(name_pieces("किक ड्रम"), (std::vector<std::string>{"किक", "ड्रम"}));
  EXPECT_EQ(name_pieces("\u0301x"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(name_pieces("--").empty());
}

TEST(SampleCorrections, OnlyChangedClassesWithAValidInputBecomeCorrections) {
  SampleItem a, b, c;
  a.id = "a";
  a.ear = std::string(100, '1');
  a.sample_class = SampleClass::Kick;
  a.file_name = "a.wav";
  b = a;
  b.id = "b";  // chosen class equals its own
  c = a;
  c.id = "c";
  c.ear = "zz";  // not a valid input
  const std::vector<SampleItem> items = {a, b, c};
  const auto out =
      corrections_from(items, {{"a", SampleClass::Snare}, {"b", SampleClass::Kick}, {"c", SampleClass::Hat}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sample_class, SampleClass::Snare);
  EXPECT_EQ(out[0].was, SampleClass::Kick);
  EXPECT_EQ(out[0].file, "a.wav");
}

TEST(SampleCorrections, ANamedItemIsNeverReclassified) {
  SampleItem item;
  item.ear = std::string(100, '1');
  item.reason = "Named “kick”";
  item.sample_class = SampleClass::Kick;
  const SampleItem before = item;
  apply_corrections(item);
  EXPECT_EQ(item, before);
}

}  // namespace
}  // namespace quor_core::samples
