/*
 * Checks how names are cut into words and what those words are taken to say about a file. The
 * first test fixes the splitting itself; the tables after it run whole file names through the
 * maturity, copy, bounce and variant readings, which rest on separate words. Dates get a table of
 * their own, because their numbers could pass for a variant's length. The last test turns to
 * relative paths, where folder names are compared instead of words.
 */
#include "quor-core/library/name_words.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor_core::projects {
namespace {

using Words = std::vector<std::string>;

// Non-ASCII letters are lowercased too, so "É" becomes "é". "½" and "Ⅻ" stay as words because they
// are numbers in Unicode, though not decimal digits.
TEST(NameWords, SplitsAtEverythingButLettersAndNumbersOfAnyScript) {
  EXPECT_EQ(lowercase_words("Mix_Take2 (Final).WAV"), (Words{"mix", "take2", "final", "wav"}));
  EXPECT_EQ(lowercase_words("ÉTÉ—Straße ½ Ⅻ"), (Words{"été", "straße", "½", "ⅻ"}));
  EXPECT_EQ(lowercase_words("日本語 mix"), (Words{"日本語", "mix"}));
  EXPECT_TRUE(lowercase_words("--(.)--").empty());
}

TEST(NameWords, StemsMaturityCopiesAndWordLists) {
  // Only the last dot ends the stem, and a dot in first place starts no extension, so ".wav" stays
  // whole.
  EXPECT_EQ(name_stem("a.b.wav"), "a.b");
  EXPECT_EQ(name_stem(".wav"), ".wav");
  EXPECT_EQ(name_stem("noext"), "noext");

  struct Case {
    const char* name;
    int maturity;
    bool copy;
    bool bounce;
    bool variant;
  };
  // Near misses stand beside the hits: "Song_60" is a variant but "Song60" is not, since 60 must
  // be a word of its own, and "Copycat" or "Premastered" must not match by a part.
  const Case cases[] = {
      {"Final Master.wav", 3, false, true, false}, {"rough final.wav", 2, false, true, false},
      {"Demo 3.wav", 0, false, false, false},      {"Mix 2.wav", 1, false, true, false},
      {"Premastered.wav", 1, false, false, false}, {"Song (1).wav", 1, true, false, false},
      {"Song copy 2.wav", 1, true, false, false},  {"Copy of Song.aif", 1, true, false, false},
      {"Song(2) .wav", 1, true, false, false},     {"Copycat.wav", 1, false, false, false},
      {"Song_60.wav", 1, false, false, true},      {"Song60.wav", 1, false, false, false},
      {"Song TV Mix.wav", 1, false, true, true},   {"(.).wav", 1, true, false, false},
      {"---.wav", 1, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_maturity(c.name), c.maturity) << c.name;
    EXPECT_EQ(looks_like_copy(c.name), c.copy) << c.name;
    EXPECT_EQ(has_word(c.name, BOUNCE_WORDS), c.bounce) << c.name;
    EXPECT_EQ(has_word(c.name, VARIANT_WORDS), c.variant) << c.name;
  }
}

TEST(NameWords, ADateInTheNameIsNoVariant) {
  struct Case {
    const char* name;
    bool variant;
  };
  // A number inside a date doesn't count, but the same number outside it does: "Song 30 Mix
  // 2024-03-30" is a variant through its first 30. A year alone shields nothing, as "2024 60"
  // shows.
  const Case cases[] = {
      {"Song Mix 2024-03-30.wav", false},
      {"Song Mix 15.03.2024.wav", false},
      {"Song Mix 2024_12_15 v2.wav", false},
      {"Song Mix 30 15 2024.wav", false},
      {"Song Mix 2024-03-30 TV.wav", true},
      {"Song 30 Mix 2024-03-30.wav", true},
      {"Song 60 30.wav", true},
      {"Song Mix 2024 60.wav", true},
      {"Song 2024 45 60.wav", true},
      {"Song_15.wav", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_variant_word(c.name), c.variant) << c.name;
}

// The last part of a path is the file itself and is never compared, which is why "Audio" and
// "Song/Prints.wav" are false.
TEST(NameWords, FoldersAboveTheFileCompareWhole) {
  EXPECT_TRUE(in_folder_named("Song/Audio Files/Take 1.wav", AUDIO_FOLDERS));
  EXPECT_FALSE(in_folder_named("Take 1.wav", AUDIO_FOLDERS));
  EXPECT_FALSE(in_folder_named("Audio", AUDIO_FOLDERS));
  EXPECT_TRUE(in_folder_named("Bounces/Audio/Mix.wav", AUDIO_FOLDERS));
  EXPECT_TRUE(in_folder_named("Bounces/Audio/Mix.wav", BOUNCE_FOLDERS));
  EXPECT_FALSE(in_folder_named("Song/Audio Files Old/Take.wav", AUDIO_FOLDERS));
  EXPECT_TRUE(in_folder_named("MIXES/Song.wav", BOUNCE_FOLDERS));
  EXPECT_FALSE(in_folder_named("Song/Prints.wav", BOUNCE_FOLDERS));
  // The vocabularies keep their differences: "prints" bounces only, "midi" a session folder only.
  EXPECT_EQ(std::ranges::find(SESSION_FOLDERS, "prints"), SESSION_FOLDERS.end());
  EXPECT_EQ(std::ranges::find(BOUNCE_FOLDERS, "midi"), BOUNCE_FOLDERS.end());
}

}  // namespace
}  // namespace quor_core::projects
