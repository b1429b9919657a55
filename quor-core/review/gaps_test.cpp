/*
 * Checks the gap finder through its exact messages, identifiers and order, then its tokenizer and
 * list wording on their own. The main test is a table of file name lists with the gaps expected
 * from each, so a change of wording or of a threshold in find shows up as a failed row.
 */
#include "quor-core/review/gaps.hpp"

#include <gtest/gtest.h>

namespace quor_core::gaps {
namespace {

// Identifiers are single characters counted up from "a" in list order, so a row can name its files
// by letter; past 26 names they would no longer be letters.
std::vector<std::pair<std::string, std::string>> named(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < names.size(); ++i)
    files.emplace_back(std::string(1, static_cast<char>('a' + i)), names[i]);
  return files;
}

struct Case {
  std::vector<std::string> names;
  std::vector<Gap> gaps;
};

// The closing sentence shared by every left/right message, with its leading space, so the rows
// need only spell out the part that differs.
constexpr const char* kTail = " If it's a stereo pair, the other half may be missing.";

TEST(Gaps, SeriesAndPairsByName) {
  // An empty second list means the names must stay quiet. "Gtr 1" and "Gtr 5" leave too many
  // holes, "Gtr 3" starts too late, "take" and "rev" mark versions, and "Track 23" is near the top
  // of the range but fails on its start. The "Strings L 1" row shows that one set of files can
  // yield a series gap and lone halves together, series first.
  const std::vector<Case> cases = {
      {{"Bass 1.wav", "Bass 2.wav", "Bass 4.wav"},
       {{{"a", "b", "c"}, "Bass 3 seems to be missing: there's Bass 1, Bass 2, and Bass 4."}}},
      {{"Kick_01.wav", "Kick_02.wav", "Kick_05.wav"},
       {{{"a", "b", "c"}, "Kick 3 and Kick 4 seem to be missing: there's Kick 1, Kick 2, and Kick 5."}}},
      {{"Gtr 1.wav", "Gtr 5.wav"}, {}},
      {{"Gtr 3.wav", "Gtr 5.wav"}, {}},
      {{"Vox take 1.wav", "Vox take 3.wav"}, {}},
      {{"Song rev 1.wav", "Song rev 3.wav"}, {}},
      {{"01.wav", "03.wav"}, {}},
      {{"Track 23.wav", "Track 25.wav"}, {}},
      {{"Bass 1.wav", "Bass 1.aif", "Bass 3.wav"},
       {{{"a", "b", "c"}, "Bass 2 seems to be missing: there's Bass 1 and Bass 3."}}},
      {{"bass 1.wav", "BASS 3.wav"},
       {{{"a", "b"}, "bass 2 seems to be missing: there's bass 1 and bass 3."}}},
      {{"Strings L.wav"},
       {{{"a"}, std::string("There's a left side (Strings L) but no right side (Strings R).") + kTail}}},
      {{"PAD_LEFT.aif"},
       {{{"a"}, std::string("There's a left side (PAD LEFT) but no right side (PAD RIGHT).") + kTail}}},
      {{"Pad Right.wav"},
       {{{"a"}, std::string("There's a right side (Pad Right) but no left side (Pad Left).") + kTail}}},
      {{"Strings L.wav", "strings r.wav"}, {}},
      {{"Strings L.wav", "Strings Right.wav"}, {}},
      {{"L.wav"}, {}},
      {{"Strings L 1.wav", "Strings L 3.wav"},
       {{{"a", "b"}, "Strings L 2 seems to be missing: there's Strings L 1 and Strings L 3."},
        {{"a"}, std::string("There's a left side (Strings L 1) but no right side (Strings R 1).") + kTail},
        {{"b"}, std::string("There's a left side (Strings L 3) but no right side (Strings R 3).") + kTail}}},
      {{}, {}},
      // Three missing need five present: 1 2 3 4 8 has 5 present and 3 missing.
      {{"Fx 1", "Fx 2", "Fx 3", "Fx 4", "Fx 8"},
       {{{"a", "b", "c", "d", "e"},
         "Fx 5, Fx 6, and Fx 7 seem to be missing: there's Fx 1, Fx 2, Fx 3, Fx 4, and Fx 8."}}},
  };
  for (const auto& c : cases) {
    // Labels a failure with the row's first name; an empty row needs its own label because front()
    // requires an element.
    SCOPED_TRACE(c.names.empty() ? std::string("(empty)") : c.names.front());
    EXPECT_EQ(find(named(c.names)), c.gaps);
  }
}

TEST(Gaps, TokensSplitByClassAndKeepWideNumbersAsWords) {
  EXPECT_EQ(tokens_of("Bass01.wav"), (std::vector<Tok>{std::string("Bass"), 1u}));
  EXPECT_EQ(tokens_of("Take2b"), (std::vector<Tok>{std::string("Take"), 2u, std::string("b")}));
  EXPECT_EQ(tokens_of("Ac-Gtr (2)"), (std::vector<Tok>{std::string("Ac"), std::string("Gtr"), 2u}));
  // The ending is longer than an extension may be, so it stays and is split like the rest of the
  // name.
  EXPECT_EQ(tokens_of("Take 1.backup1"),
            (std::vector<Tok>{std::string("Take"), 1u, std::string("backup"), 1u}));
  EXPECT_EQ(tokens_of(".hidden"), (std::vector<Tok>{std::string("hidden")}));
  // This is 2 to the power 32, the first value that no longer fits, so its digits survive as a
  // word.
  EXPECT_EQ(tokens_of("x 4294967296"), (std::vector<Tok>{std::string("x"), std::string("4294967296")}));
  EXPECT_EQ(tokens_of("Bass\xC2\xB2"),
            (std::vector<Tok>{std::string("Bass\xC2\xB2")}));  // superscript two is a letter
}

TEST(Gaps, AndList) {
  EXPECT_EQ(and_list({}), "");
  EXPECT_EQ(and_list({"a"}), "a");
  EXPECT_EQ(and_list({"a", "b"}), "a and b");
  EXPECT_EQ(and_list({"a", "b", "c"}), "a, b, and c");
}

}  // namespace
}  // namespace quor_core::gaps
