/*
 * Pins the texts that users see in a delivery: which track names count as a lead vocal, the
 * built-in layouts, numbered stem names, alternate mix names from a pattern, and numbering of
 * repeated names. Most checks are tables of input and wanted text, so a new rule is best added as
 * a row.
 */
#include "quor-core/stems/names.hpp"

#include <gtest/gtest.h>

#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {
namespace {

using lexicon::Mode;
using lexicon::MusicalKey;
using stem_mix::StemKind;

// Words are matched whole and in either case: "Domain Vox" contains "main" but is no lead, and
// "leadvocals" is one unknown word. "Lead Guitar" does count, so a caller has to check separately
// that the track is a vocal, as plan_alternates does.
TEST(StemNames, LeadVocalWords) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"Lead Vox", true},   {"LEAD", true},        {"LV 1", true},    {"Main Vocal", true},
      {"Vox Main", true},   {"main voc", true},    {"Main V", false}, {"Vocals", false},
      {"Lead-Vocal", true}, {"leadvocals", false}, {"", false},       {"Lead Guitar", true},
      {"Domain Vox", false}};
  for (const auto& [name, lead] : cases) EXPECT_EQ(stem_mix::is_lead_vocal(name), lead) << name;
}

TEST(StemNames, LayoutsListTheirGroupsInOrder) {
  const auto all = stem_mix::default_layout();
  ASSERT_EQ(all.size(), 10u);
  // The cast ties the layout to the order of the StemKind values: stem i must hold the kind with
  // value i, so reordering the enum fails here.
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i].groups, std::vector{static_cast<StemKind>(i)});
  EXPECT_EQ(all[6].name, "Strings & Brass");
  const auto four = stem_mix::four_stem_layout();
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0].name, "Drums");
  EXPECT_EQ(four[0].groups, (std::vector{StemKind::Drums, StemKind::Percussion}));
  EXPECT_EQ(four[2].name, "Music");
  EXPECT_EQ(four[2].groups.size(), 6u);
  EXPECT_EQ(four[3].groups, std::vector{StemKind::Vocals});
}

TEST(StemNames, NumberedStemNames) {
  struct Case {
    std::uint64_t index;
    unsigned digits;
    const char* name;
    std::optional<float> tempo;
    std::optional<MusicalKey> key;
    const char* want;
  };
  // The tempo rows sit on both sides of the 0.05 limit: 119.96 becomes 120 and 119.94 stays 119.9.
  // A name of underscores turns to blanks and ends up as "Untitled".
  const std::vector<Case> cases = {
      {3, 2, "Kick_In", 120.02f, MusicalKey{"A", Mode::Minor}, "03_Kick In_120_Amin"},
      {12, 3, "Pad", 92.5f, {}, "012_Pad_92.5"},
      {1, 2, "Vox", {}, {}, "01_Vox"},
      {1, 2, "Vox", 119.96f, {}, "01_Vox_120"},
      {1, 2, "Vox", 119.94f, {}, "01_Vox_119.9"},
      {1, 2, "Vox", 0.02f, {}, "01_Vox_0"},
      {1, 2, "___", {}, {}, "01_Untitled"},
      {1, 2, "Bass", {}, MusicalKey{"Bb", Mode::Minor}, "01_Bass_Bbmin"},
      {1, 2, "Bass", {}, MusicalKey{"F#", Mode::Major}, "01_Bass_F#maj"},
      {123, 2, "Long", {}, {}, "123_Long"},  // a wider number is written in full
      {4, 2, "a/b:c", {}, {}, "04_a-b-c"},
      // A key as typed ("F#/Gb") never splits the name into folders.
      {1, 2, "Pad", {}, MusicalKey{"F#/Gb", Mode::Major}, "01_Pad_F#-Gbmaj"},
      {1, 2, "Pad", {}, MusicalKey{"/../../x", Mode::Minor}, "01_Pad_-..-..-xmin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stem_name(c.index, c.digits, c.name, c.tempo, c.key), c.want) << c.want;
}

TEST(StemNames, AlternateMixPatterns) {
  struct Case {
    const char* pattern;
    std::optional<std::string_view> bpm;
    std::optional<std::string_view> key;
    const char* want;
  };
  // A blank pattern falls back to title, mix and tempo. A placeholder with no value goes together
  // with its separator, so a missing bpm leaves no double underscore. Placeholder names are
  // case-sensitive, and a pattern that yields nothing gives "Untitled".
  const std::vector<Case> cases = {
      {"", "120", {}, "Blue Hour_Instrumental_120"},
      {"  ", {}, {}, "Blue Hour_Instrumental"},
      {"{title}_{mix}_{bpm}_{key}", {}, {}, "Blue Hour_Instrumental"},
      {"{title}_{mix}_{bpm}_{key}", "120", "Amin", "Blue Hour_Instrumental_120_Amin"},
      {"{title}_{mix}_{bpm}_{key}", {}, "Amin", "Blue Hour_Instrumental_Amin"},
      {"{title}_{mix}", "120", {}, "Blue Hour_Instrumental"},
      {"Stems-{title}", {}, {}, "Blue Hour"},
      {"{mix} ({bpm} BPM)", "120", {}, "Instrumental (120 BPM)"},
      {"{mix}", "120", {}, "Instrumental"},
      {"{composer}", "120", {}, "Untitled"},
      {"{title}x", {}, {}, "Blue Hourx"},
      {"{Title}", {}, {}, "Untitled"},
      {"{title}_{genre}", {}, {}, "Blue Hour_Ambient"},
      {"{title}_{mix", {}, {}, "Blue Hour"},  // an unclosed placeholder ends the pattern
      {"{bpm}/{mix}", "  ", {}, "Instrumental"},
  };
  // The genre is passed in every row, yet shows up only where the pattern names it.
  for (const auto& c : cases)
    EXPECT_EQ(stem_mix::alt_file_name(c.pattern, "Blue Hour", "Instrumental", c.bpm, c.key, "Ambient"),
              c.want)
        << c.pattern;
}

TEST(StemNames, FreeNamesAreNumberedIgnoringCase) {
  std::vector<std::string> taken;
  EXPECT_EQ(free_wav_name("Reference/", "Mix", taken), "Reference/Mix.wav");
  EXPECT_EQ(free_wav_name("Reference/", "MIX", taken), "Reference/MIX 2.wav");
  // "mix.wav" meets "Mix.wav" and "mix 2.wav" meets "MIX 2.wav", so the count moves on to 3.
  EXPECT_EQ(free_wav_name("Reference/", "mix", taken), "Reference/mix 3.wav");
  EXPECT_EQ(free_wav_name("Reference/", "Other", taken), "Reference/Other.wav");
  EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace quor_core::stems
