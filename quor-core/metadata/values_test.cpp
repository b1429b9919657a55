/*
 * Pins down the parsers, canonical spellings, cleaning, comparison and validation messages of tag
 * values with literal inputs and exact results. The early tests call one parser at a time; the
 * later ones run whole tag maps through `clean`, `changed_fields` and `validate`, which build on
 * those parsers. Messages are compared word for word, so a change of wording in a sentence has to
 * be made here too. The tests share no state and touch no files.
 */
#include "quor-core/metadata/values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quor_core::metadata {
namespace {

using Strings = std::vector<std::string>;

TEST(ListValues, SplitsTrimsAndDropsRepeatsIgnoringCase) {
  EXPECT_EQ(list_values("Rock; rock,  Pop ,,Jazz"), (Strings{"Rock", "Pop", "Jazz"}));
  EXPECT_EQ(list_values(""), Strings{});
  // The length is given because a string built from the bare literal would end at the NUL, and the
  // separator would never be tested.
  EXPECT_EQ(list_values(std::string("A\0B", 3)), (Strings{"A", "B"}));
}

TEST(ParseParties, ReadsNamesSharesProsAndIpis) {
  auto p = parse_parties("Jane Doe (PRS, IPI 00123456789) 50%; John Roe 50%");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (Party{50.0, "Jane Doe", "PRS", "00123456789"}));
  EXPECT_EQ(p[1], (Party{50.0, "John Roe", std::nullopt, std::nullopt}));

  // The comma here is a decimal sign, which works because parties are not split at commas.
  EXPECT_EQ(parse_parties("A. Smith 33,5%").at(0), (Party{33.5, "A. Smith", std::nullopt, std::nullopt}));
  // A share without a name makes no party.
  EXPECT_TRUE(parse_parties("50%").empty());
  // An unclosed bracket is not read as details and stays in the name.
  EXPECT_EQ(parse_parties("Jane (PRS").at(0).name, "Jane (PRS");
  EXPECT_EQ(parse_parties("Jane (ipi: i-000000229-7)").at(0).ipi, "I-000000229-7");
  // The newline parts two entries. The second, "% Al", has a lone percent sign, which counts as
  // part of the name, so neither entry is dropped.
  EXPECT_EQ(parse_parties("Bo 50%% \n% Al").size(), 2u);
  EXPECT_EQ(parse_parties("Bo 50%%").at(0).name, "Bo 50%%");
  // The newline after the semicolon leaves only white space at the start of the next piece, and
  // trimming removes it.
  EXPECT_EQ(party_names("A 10%;\nB (GEMA)"), (Strings{"A", "B"}));
}

TEST(Explicit, FlagsAndAdvisoryNumbers) {
  EXPECT_EQ(explicit_value(" 4 "), "Yes");
  EXPECT_EQ(explicit_value("2"), "No");
  EXPECT_EQ(explicit_value("Clean"), "No");
  EXPECT_EQ(explicit_value("maybe"), std::nullopt);
  // 3 is the gap between the advisory numbers that are read, 0, 1, 2 and 4.
  EXPECT_EQ(explicit_value("3"), std::nullopt);
  EXPECT_EQ(explicit_flag("NOT EXPLICIT"), false);
  EXPECT_EQ(explicit_flag("E"), true);
}

TEST(Codes, IsrcAndIpi) {
  EXPECT_EQ(normalise_isrc("gb-abc-26-00012"), "GBABC2600012");
  EXPECT_EQ(ipi_problem("I-000000229-7"), std::nullopt);
  EXPECT_EQ(ipi_problem("I-12345"),
            "\"I-12345\" isn't an IPI base number (I, nine digits and a check digit, e.g. I-000000229-7).");
  EXPECT_EQ(ipi_problem("00123456789"), std::nullopt);
  EXPECT_EQ(ipi_problem("123.456.789"), std::nullopt);
  // Eight and twelve digits lie just outside the accepted range of nine to eleven.
  for (const char* bad : {"12345678", "123456789012"})
    EXPECT_EQ(ipi_problem(bad),
              fmt::format("\"{}\" isn't an IPI name number (up to 11 digits, e.g. 00123456789).", bad));
}

TEST(VocalsAndTempoFeel, CanonicalSpellings) {
  EXPECT_EQ(vocals_value(" No Vocals "), "Instrumental");
  EXPECT_EQ(vocals_value("sung"), "With vocals");
  EXPECT_EQ(vocals_value("VOX"), std::nullopt);
  EXPECT_EQ(tempo_feel_value("Up-Tempo"), "Fast");
  EXPECT_EQ(tempo_feel_value("moderate"), "Medium");
  // Only listed spellings count: "mid-tempo" and "midtempo" are known, the form with a space is
  // not.
  EXPECT_EQ(tempo_feel_value("mid tempo"), std::nullopt);
}

// The blank Title disappears, while the unreadable Explicit value is merely trimmed, since
// cleaning does not judge it.
TEST(Clean, TrimsSplitsListsAndSpellsCanonically) {
  const TagMap in{{Field::Genre, " Rock; rock ,Pop "},
                  {Field::Vocals, "no"},
                  {Field::TempoFeel, "mid-tempo"},
                  {Field::Title, "   "},
                  {Field::Explicit, " maybe "}};
  const TagMap want{{Field::Genre, "Rock, Pop"},
                    {Field::Explicit, "maybe"},
                    {Field::Vocals, "Instrumental"},
                    {Field::TempoFeel, "Medium"}};
  EXPECT_EQ(clean(in), want);
  // Cleaning a clean map must change nothing; otherwise comparing two maps could report
  // differences that are not there.
  EXPECT_EQ(clean(want), want);
  EXPECT_EQ(clean({{Field::Vocals, "maybe"}}), (TagMap{{Field::Vocals, "maybe"}}));
}

TEST(ChangedFields, OnlyWhatCleaningLeavesDifferent) {
  const TagMap read{{Field::Title, "Rain"}, {Field::Genre, "Rock;Pop"}, {Field::Vocals, "no"}};
  struct Case {
    TagMap wanted;
    std::vector<Field> want;
  };
  // In turn: different spellings of equal values, which are no change; a new title; an album added
  // and the genre left out, which both count; and a Vocals value of spaces, which counts as a
  // removal.
  const std::vector<Case> cases = {
      {{{Field::Title, " Rain "}, {Field::Genre, "Rock, Pop"}, {Field::Vocals, "Instrumental"}}, {}},
      {{{Field::Title, "Snow"}, {Field::Genre, "Rock, Pop"}, {Field::Vocals, "no"}}, {Field::Title}},
      {{{Field::Title, "Rain"}, {Field::Vocals, "no"}, {Field::Album, "Weather"}},
       {Field::Album, Field::Genre}},
      {{{Field::Title, "Rain"}, {Field::Genre, "Rock, Pop"}, {Field::Vocals, "   "}}, {Field::Vocals}},
  };
  for (const auto& c : cases) {
    FieldSet want;
    for (Field f : c.want) put(want, f);
    // The streamed size helps to tell which row failed, as the rows have no names.
    EXPECT_EQ(changed_fields(read, c.wanted), want) << c.want.size();
  }
}

// Each row is a map with a single field. The tempo rows sit on either side of the limits (19.9 and
// 1000) and include "NaN" and "inf", which parse as numbers but must fail the range.
// "T0345246801X" has one character too many, so it fails on its form before the check digit is
// worked out. Three shares of 33.333 add up to 99.999, within the allowed 0.01.
TEST(Validate, OneMessagePerFindingInCheckOrder) {
  struct Case {
    Field field;
    const char* value;
    Strings messages;
  } cases[] = {
      {Field::Isrc, "gb-abc-26-00012", {}},
      {Field::Isrc,
       "GB-ABC-26-0001",
       {"\"GB-ABC-26-0001\" isn't an ISRC (two letters, three letters or digits, then seven digits, e.g. "
        "GB-ABC-26-00012)."}},
      {Field::Iswc, "T-034.524.680-1", {}},
      {Field::Iswc,
       "T-034.524.680-2",
       {"The ISWC \"T-034.524.680-2\" has the wrong check digit (the last digit should be 1). Check it for a "
        "typo."}},
      {Field::Iswc,
       "T0345246801X",
       {"\"T0345246801X\" isn't an ISWC (T, nine digits and a check digit, e.g. T-034.524.680-1)."}},
      {Field::Bpm, "120,5", {}},
      {Field::Bpm, "1.2e2", {}},
      {Field::Bpm, "19.9", {"\"19.9\" isn't a tempo (a number of beats per minute, e.g. 120)."}},
      {Field::Bpm, "1000", {"\"1000\" isn't a tempo (a number of beats per minute, e.g. 120)."}},
      {Field::Bpm, "fast", {"\"fast\" isn't a tempo (a number of beats per minute, e.g. 120)."}},
      {Field::Bpm, "NaN", {"\"NaN\" isn't a tempo (a number of beats per minute, e.g. 120)."}},
      {Field::Bpm, "inf", {"\"inf\" isn't a tempo (a number of beats per minute, e.g. 120)."}},
      {Field::Explicit, "maybe", {"Explicit should be Yes or No, not \"maybe\"."}},
      {Field::Vocals, "VOX", {"Vocals should be Instrumental or With vocals, not \"VOX\"."}},
      {Field::TempoFeel, "brisk", {"Tempo feel should be Slow, Medium or Fast, not \"brisk\"."}},
      {Field::Genre, "Rock, Pop, Jazz", {}},
      {Field::Genre, "Rock, Pop, Jazz, Funk", {"4 values in Genre: most libraries read only the first 3."}},
      {Field::Composers, "A 50%; B 40%", {"The composers splits add up to 90%, not 100%."}},
      {Field::Composers, "A 33.333%; B 33.333%; C 33.333%", {}},
      {Field::Publishers, "A 50%; B 49.5%", {"The publishers splits add up to 99.5%, not 100%."}},
      {Field::Composers, "A 50%; B", {"Some composers have a share and some don't."}},
      {Field::Composers,
       "Jane Doe (IPI 12)",
       {"Jane Doe: \"12\" isn't an IPI name number (up to 11 digits, e.g. 00123456789)."}},
  };
  for (const auto& c : cases) {
    Strings got;
    // The values go in uncleaned, so these rows also show what `validate` copes with by itself.
    for (const auto& p : validate({{c.field, c.value}})) {
      EXPECT_EQ(p.field, c.field);
      got.push_back(p.message);
    }
    EXPECT_EQ(got, c.messages) << c.value;
  }
  EXPECT_TRUE(validate({{Field::Title, "x"}}).empty());
}

TEST(Validate, ComposersBeforePublishersAndIpisBeforeShares) {
  // The fields are given in another order than they are reported in. Five problems are due: the
  // ISRC, one IPI each for A and B, the composers' 50 + 40 = 90, and the publishers' 10.
  const auto problems = validate(
      {{Field::Composers, "A (IPI 1) 50%; B (IPI 2) 40%"}, {Field::Publishers, "P 10%"}, {Field::Isrc, "x"}});
  // Stops the test when the count is wrong, because the lines below index up to 4.
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0].field, Field::Isrc);
  EXPECT_TRUE(problems[1].message.starts_with("A: "));
  EXPECT_TRUE(problems[2].message.starts_with("B: "));
  EXPECT_EQ(problems[3].message, "The composers splits add up to 90%, not 100%.");
  EXPECT_EQ(problems[4].message, "The publishers splits add up to 10%, not 100%.");
}

}  // namespace
}  // namespace quor_core::metadata
