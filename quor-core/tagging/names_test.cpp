// Names read as instrument labels, tempi and keys.
#include "quor-core/tagging/names.hpp"

#include <gtest/gtest.h>

namespace quor_core::lexicon {
namespace {

using classify::Classification;
using classify::LabelSource;
using music_model::Confidence;

// Each row compares the whole token list, so order and count matter as well as spelling. "808s"
// gives "808" and "s", while "BGVox" stays one word because no lower-case letter in it stands
// before an upper-case one. ".wav" and "Take.longext" mark the limits of dropping an extension: a
// name that is nothing but the extension keeps it, and a long ending stays a word.
TEST(Tokenize, SplitsAtSeparatorsCaseChangesAndDigits) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"Kick_01.wav", {"kick", "01"}},
      {"KickIn_01.wav", {"kick", "in", "01"}},
      {"BGVox", {"bgvox"}},
      {"Take12", {"take", "12"}},
      {"12take", {"12", "take"}},
      {"808s", {"808", "s"}},
      {"b3 V2", {"b3", "v2"}},
      {"Take.longext", {"take", "longext"}},
      {".wav", {"wav"}},
      {"", {}},
      {"__--..", {}},
      {"Straße Übung", {"straße", "übung"}},
  };
  // The text after the check names the failing row; EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

// The rows fix which word wins. "Bass_Drum" is Drums through the pair, though "bass" alone means
// Bass, and "no_kick_snare" passes over the kick and gives Snare. "bvs vocal" is decided by "bvs",
// as the last column shows.
TEST(Classify, BuiltInVocabulary) {
  struct Case {
    std::string_view name;
    Group group;
    std::optional<std::string> instrument;
    Confidence confidence;
    std::optional<std::string> matched;
  };
  const Case cases[] = {
      {"Kick In 01.wav", Group::Drums, "Kick", Confidence::High, "kick"},
      {"KickIn_01.wav", Group::Drums, "Kick", Confidence::High, "kick"},
      {"Lead Vox Dbl.wav", Group::Vocals, "Lead Vocal", Confidence::High, "lead vox"},
      {"bvs vocal.wav", Group::Vocals, "Backing Vocal", Confidence::High, "bvs"},
      {"no_kick_snare.wav", Group::Drums, "Snare", Confidence::High, "snare"},
      {"bass gtr.wav", Group::Bass, "Bass", Confidence::Medium, "bass"},
      {"808s.wav", Group::Bass, "808", Confidence::Medium, "808"},
      {"Room.wav", Group::Drums, "Room", Confidence::Medium, "room"},
      {"ep.wav", Group::Keys, "Electric Piano", Confidence::Low, "ep"},
      {"Bass_Drum.wav", Group::Drums, "Kick", Confidence::High, "bass drum"},
  };
  for (const Case& c : cases) {
    const Classification got = classify(c.name, {});
    // Whole records are compared, so a right group with a wrong confidence or matched text still
    // fails. The matched text is in the lower-case form of the tokens, "lead vox" for "Lead Vox".
    EXPECT_EQ(got, (Classification{c.group, c.instrument, c.confidence, LabelSource::Filename, c.matched}))
        << c.name;
  }
  EXPECT_EQ(classify("Take 3.aif", {}), Classification{});
  // Equality with a default record would hold whatever source the default has, so the source is
  // checked by itself.
  EXPECT_EQ(classify("Take 3.aif", {}).source, LabelSource::None);
}

TEST(Classify, UserTermsComeFirstAndMatchWholeTokens) {
  // The term's two words meet the tokens "kick" and "in" of the name, and the result carries the
  // term as the user wrote it.
  const std::vector<UserTerm> kick_in = {{"Kick In", Group::Drums, "Kick In"}};
  const Classification got = classify("KickIn_01.wav", kick_in);
  EXPECT_EQ(got,
            (Classification{Group::Drums, "Kick In", Confidence::High, LabelSource::UserLexicon, "Kick In"}));

  // Written as one word, the same term finds no match in "kick", "in", "01", and the built-in
  // vocabulary answers.
  const std::vector<UserTerm> kickin = {{"KickIn", Group::Fx, std::nullopt}};
  EXPECT_EQ(classify("KickIn_01.wav", kickin).source, LabelSource::Filename);
  const std::vector<UserTerm> gtr = {{"Gtr.", Group::Fx, std::nullopt}};
  EXPECT_EQ(classify("gtr", gtr).group, Group::Guitars);
  // The user's term decides even though "kick" follows it in the name.
  const std::vector<UserTerm> dan = {{"Dan", Group::Vocals, std::nullopt}};
  EXPECT_EQ(classify("Dan_Kick.wav", dan).matched, "Dan");
}

// Both ends of the range, 40 and 300, are accepted. "20bpm 120bpm" gives nothing: the first match
// is out of range and the search doesn't go on to the second. "Beat1200bpm" shows that no tempo is
// cut out of a longer number.
TEST(ParseTempo, FirstMatchOnlyAndRange) {
  struct Case {
    std::string_view name;
    std::optional<float> bpm;
  };
  const Case cases[] = {
      {"Loop 120bpm.wav", 120.0f}, {"Loop_bpm-96.wav", 96.0f},     {"92,5 BPM", 92.5f},
      {"Beat 120 bpm", 120.0f},    {"20bpm 120bpm", std::nullopt}, {"Beat1200bpm", std::nullopt},
      {"bpm", std::nullopt},       {"Hat 300BPM", 300.0f},         {"Hat 301BPM", std::nullopt},
      {"Hat 40bpm", 40.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tempo(c.name), c.bpm) << c.name;
}

// A bare "C" or "Bb" is no key, but after the word "key" it is one, and major when no mode is
// written. The "m" for minor must be lower case, so "Song AM" gives nothing, and "Am7" fails
// because more text follows the key directly. The flat sign comes back as a plain "b".
TEST(ParseKey, BareFormsNeedAModeAndKeysStandApart) {
  struct Case {
    std::string_view name;
    std::optional<MusicalKey> key;
  };
  const Case cases[] = {
      {"Pad_F#m_120.wav", MusicalKey{"F#", Mode::Minor}},
      {"Bass Cmin", MusicalKey{"C", Mode::Minor}},
      {"Keys_Am", MusicalKey{"A", Mode::Minor}},
      {"Chord Am7", std::nullopt},
      {"A\u266D major", MusicalKey{"Ab", Mode::Major}},
      {"C_major", MusicalKey{"C", Mode::Major}},
      {"Eb min", MusicalKey{"Eb", Mode::Minor}},
      {"Db-Minor", MusicalKey{"Db", Mode::Minor}},
      {"Key C", MusicalKey{"C", Mode::Major}},
      {"KEY_F#", MusicalKey{"F#", Mode::Major}},
      {"key Bbm", MusicalKey{"Bb", Mode::Minor}},
      {"C", std::nullopt},
      {"Bb", std::nullopt},
      {"Cb_major", MusicalKey{"Cb", Mode::Major}},
      {"Song AM", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_key(c.name), c.key) << c.name;
}

TEST(DisplayName, SoundGroupsOnly) {
  EXPECT_EQ(display_name(Group::StringsBrass), "Strings and Brass");
  EXPECT_EQ(display_name(Group::Fx), "FX");
  // A group that isn't a sound group gives an empty name.
  EXPECT_EQ(display_name(Group::Reference), "");
}

}  // namespace
}  // namespace quor_core::lexicon
