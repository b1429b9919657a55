// The user's sample-class corrections: hex inputs, the file, the nearest known input and the
// process-wide lookup.
#include "quor-core/tagging/corrections.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/tagging_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::oneshot {
namespace {

using samples::SampleClass;

// With one value in all bytes, the mean difference of two such inputs is simply the difference of
// their fill values.
std::vector<std::uint8_t> bytes(std::uint8_t fill, std::size_t n = 50) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(Hex, LowercaseOutEitherCaseIn) {
  EXPECT_EQ(input_hex(std::vector<std::uint8_t>{10, 11, 255}), "0a0bff");
  EXPECT_EQ(input_hex({}), "");
  EXPECT_EQ(input_from_hex("0A0b"), (std::vector<std::uint8_t>{10, 11}));
  // Empty text is a valid input of no bytes, unlike the failures below, which give no vector at
  // all.
  EXPECT_EQ(input_from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(input_from_hex("0g"));
  EXPECT_FALSE(input_from_hex("0a0"));
  // Two bytes that aren't hex digits: the even length passes, so the digit check has to refuse
  // them.
  EXPECT_FALSE(input_from_hex("\xc3\xa9"));
}

TEST(Correction, OnlyAChangedClassOfAFullInput) {
  const std::string hex = input_hex(bytes(7));
  EXPECT_FALSE(correction(hex, SampleClass::Kick, SampleClass::Kick, "/a.wav"));
  // Cutting one whole byte leaves valid hex of even length, so just the size check can refuse it.
  EXPECT_FALSE(correction(hex.substr(2), SampleClass::Kick, SampleClass::Snare, "/a.wav"));  // 49 bytes
  EXPECT_FALSE(correction(hex.substr(1), SampleClass::Kick, SampleClass::Snare, "/a.wav"));  // odd length
  // Still 100 digits, but with a capital A. A correction that encoded the bytes anew would hold
  // "0a" and fail the comparison below.
  const std::string upper = "0A" + hex.substr(2);
  auto c = correction(upper, SampleClass::Kick, SampleClass::Snare, "/a.wav");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Correction{upper, SampleClass::Kick, SampleClass::Snare, "/a.wav"}));  // kept as given
}

TEST(Nearest, WithinTwoPercentOfTheByteRangeOlderFirst) {
  using Known = std::vector<std::pair<std::vector<std::uint8_t>, SampleClass>>;
  const auto x = bytes(100);
  struct Case {
    Known known;
    std::optional<SampleClass> want;
    const char* what;
  };
  // The input is 100 in every byte. In the tie, 95 and 105 are both 5 away and the first listed
  // wins; in the last pair, 104 is 4 away and 102 is 2 away, so the later entry wins by distance.
  const Case cases[] = {
      {{{bytes(100), SampleClass::Hat}}, SampleClass::Hat, "exact"},
      {{{bytes(105), SampleClass::Hat}}, SampleClass::Hat, "5 apart in every byte"},
      {{{bytes(106), SampleClass::Hat}}, std::nullopt, "6 apart in every byte"},
      {{{bytes(95), SampleClass::Clap}, {bytes(105), SampleClass::Hat}},
       SampleClass::Clap,
       "a tie goes to the older"},
      {{{bytes(104), SampleClass::Clap}, {bytes(102), SampleClass::Hat}},
       SampleClass::Hat,
       "the nearer wins"},
      {{}, std::nullopt, "nothing known"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_corrections_in(c.known, x), c.want) << c.what;
}

TEST(Recording, MergesIntoTheFileAndReadsBack) {
  temp_dir::TempDir dir("corrections");
  // Neither "data" nor "deep" exists yet, so recording has to create both levels.
  const auto folder = dir.path() / "data" / "deep";
  const Correction a{input_hex(bytes(1)), SampleClass::Kick, SampleClass::Other, "/a.wav"};
  const Correction b{input_hex(bytes(2)), SampleClass::Snare, SampleClass::Other, "/b.wav"};
  // 98 digits are valid hex for 49 bytes, one short of a full input.
  const Correction short_one{std::string(98, 'a'), SampleClass::Hat, SampleClass::Other, "/c.wav"};
  EXPECT_EQ(*record_corrections(folder, std::vector<Correction>{short_one}), 0u);
  // With nothing taken, recording returns before it creates the folder.
  EXPECT_FALSE(std::filesystem::exists(folder));

  // The short input is left out of the count and the file without holding back the other two.
  EXPECT_EQ(*record_corrections(folder, std::vector<Correction>{a, b, short_one}), 2u);
  EXPECT_EQ(read_corrections(folder), (std::vector<Correction>{a, b}));
  Correction a_again = a;
  // The same input with another class: its old line goes and the new one is added at the end,
  // which turns the order a, b into b, a.
  a_again.sample_class = SampleClass::Perc;
  EXPECT_EQ(*record_corrections(folder, std::vector<Correction>{a_again}), 1u);
  EXPECT_EQ(read_corrections(folder), (std::vector<Correction>{b, a_again}));
  EXPECT_EQ(tagging_fixtures::text(folder / kCorrectionsFile), correction_line(b) + correction_line(a_again));
  EXPECT_TRUE(read_corrections(dir.path() / "none").empty());

  // A file in the way of the folder: the error comes back and nothing changes.
  dir.write("blocked", "x");
  // "blocked" is a file, so no folder can be created below it and the call returns an error before
  // writing.
  EXPECT_FALSE(record_corrections(dir.path() / "blocked" / "data", std::vector<Correction>{a}));
}

// A file edited by hand: an editor's byte order mark, a line saved in Latin-1 and Windows line
// ends. Every line that reads is kept, also once the next correction is recorded.
TEST(Recording, AHandEditedFileKeepsEveryLineThatReads) {
  temp_dir::TempDir dir("corrections-edited");
  const Correction a{input_hex(bytes(1)), SampleClass::Kick, SampleClass::Other, "/a.wav"};
  const Correction b{input_hex(bytes(2)), SampleClass::Snare, SampleClass::Other, "/b.wav"};
  const Correction c{input_hex(bytes(3)), SampleClass::Hat, SampleClass::Other, "/c.wav"};
  // Cuts the line break that ends correction_line, so the test can put Windows line ends there
  // instead.
  auto line = [](const Correction& x) { return correction_line(x).substr(0, correction_line(x).size() - 1); };
  std::string latin1 = line(c);
  // 6 is the length of "/c.wav". A lone E9 byte followed by a dot isn't valid UTF-8, so this line
  // must be passed over.
  latin1.replace(latin1.find("/c.wav"), 6, "/caf\xe9.wav");
  dir.write(kCorrectionsFile, "\xEF\xBB\xBF" + line(a) + "\r\n" + latin1 + "\r\n" + line(b) + "\r\n");
  EXPECT_EQ(read_corrections(dir.path()), (std::vector<Correction>{a, b}));

  // The Latin-1 line with the same input didn't read, so c counts as new and goes after a and b.
  ASSERT_EQ(*record_corrections(dir.path(), std::vector<Correction>{c}), 1u);
  EXPECT_EQ(read_corrections(dir.path()), (std::vector<Correction>{a, b, c}));
}

// The process-wide lookup; the one test of the binary that sets the data folder.
TEST(Lookup, CorrectionsShowOnceTheFolderIsSetEvenAfterAnEarlierLookup) {
  temp_dir::TempDir dir("corrections-lookup");
  const Correction a{input_hex(bytes(40)), SampleClass::Clap, SampleClass::Snare, "/a.wav"};
  ASSERT_EQ(*record_corrections(dir.path(), std::vector<Correction>{a}), 1u);

  // This lookup must not cache an empty list, or the one after set_data_dir would miss the
  // correction already in the file.
  EXPECT_FALSE(from_corrections(bytes(40)));  // no folder yet
  set_data_dir(dir.path());
  set_data_dir(dir.path() / "other");  // the first folder stays
  // Had the second folder won, there would be no file to read and no class.
  EXPECT_EQ(from_corrections(bytes(40)), SampleClass::Clap);
  // 4 apart in every byte is about 0.016 of the range, within the limit of 0.02.
  EXPECT_EQ(from_corrections(bytes(44)), SampleClass::Clap);
  // 50 apart is far outside the limit. The cache is loaded by now, so the last check passes only
  // if recording b empties it.
  EXPECT_FALSE(from_corrections(bytes(90)));

  const Correction b{input_hex(bytes(90)), SampleClass::Kick, SampleClass::Snare, "/b.wav"};
  ASSERT_EQ(*record_corrections(dir.path(), std::vector<Correction>{b}), 1u);
  EXPECT_EQ(from_corrections(bytes(90)), SampleClass::Kick);
}

}  // namespace
}  // namespace quor_core::oneshot
