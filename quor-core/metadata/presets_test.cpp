/*
 * Pins down the JSON forms of the presets and rights details, the filling of templates, the
 * wording of the rights text and the links between files. Most tests walk a table of inputs and
 * expected results, so a new case is usually one more row. The error messages and sentences are
 * compared word for word, so a change of wording in the code has to be made here too.
 */
#include "quor-core/metadata/presets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::presets {
namespace {

// Dereferences the parse result without checking it, so the text must be well-formed JSON. Errors
// about its shape come back in the Expected, for the caller to inspect.
template <class T>
json::Expected<T> read(std::string_view text) {
  return json::read_value<T>(*json::parse_value(text));
}

TEST(EmbedPreset, ReadsWithDefaultsAndWritesEveryKey) {
  auto p = read<EmbedPreset>(R"({"name":"A"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (EmbedPreset{"A", "", {}, false, std::nullopt}));
  // Writing leaves nothing out: keys follow the order of the table and a missing template is
  // written as null.
  EXPECT_EQ(
      *json::write(std::vector<EmbedPreset>{
          {"Library", "n", {{Field::Description, "{rights}", FillMode::AddTo}}, true, std::nullopt}}),
      R"([{"name":"Library","notes":"n","fills":[{"field":"description","template":"{rights}","mode":"addTo"}],)"
      R"("verified":true,"fromTemplate":null}])");
  // Three accepted forms: an object without a mode, an array with all three values, and a
  // two-value array whose field is written as an object with a null value.
  auto fills = read<std::vector<Fill>>(
      R"([{"field":"description","template":"{rights}"},["description","Contact: {contact}","addTo"],[{"isrc":null},"x"]])");
  ASSERT_TRUE(fills) << fills.error().message;
  EXPECT_EQ((*fills)[0].mode, FillMode::IfEmpty);
  EXPECT_EQ((*fills)[1].mode, FillMode::AddTo);
  EXPECT_EQ((*fills)[2].field, Field::Isrc);
  // The unknown key "licence" is ignored rather than refused.
  auto rights = read<RightsInput>(R"({"owner":"Me","licence":"x"})");
  ASSERT_TRUE(rights);
  EXPECT_EQ(*rights, (RightsInput{"Me", "", "", ""}));
  EXPECT_TRUE(read<RightsInput>("[]"));
}

TEST(EmbedPreset, ReaderRefusals) {
  struct Case {
    // Owns its text, since each message comes from a temporary result that is gone once its row is
    // built.
    std::string error;
    std::string_view want;
  };
  // Covers missing keys, wrong types, unknown names and arrays that are too short or too long.
  // "[]" fails for a preset because its name is required, though the same text is valid for
  // RightsInput.
  const Case cases[] = {
      {read<EmbedPreset>(R"({"notes":"x"})").error().message, "missing field `name`"},
      {read<EmbedPreset>(R"({"name":"A","verified":"true"})").error().message,
       "invalid type: string \"true\", expected a boolean"},
      {read<EmbedPreset>("[]").error().message,
       "invalid length 0, expected struct EmbedPreset with 5 elements"},
      {read<std::vector<Fill>>(R"([{"field":"description","template":"x","mode":"AddTo"}])").error().message,
       "unknown variant `AddTo`, expected `ifEmpty` or `addTo`"},
      {read<std::vector<Fill>>(R"([{"field":"description"}])").error().message, "missing field `template`"},
      {read<std::vector<Fill>>(R"([{}])").error().message, "missing field `field`"},
      {read<std::vector<Fill>>(R"([["description"]])").error().message,
       "invalid length 1, expected struct Fill with 3 elements"},
      {read<RightsInput>(R"({"year":2024})").error().message,
       "invalid type: integer `2024`, expected a string"},
      {read<RightsInput>("null").error().message, "invalid type: null, expected struct RightsInput"},
      {read<RightsInput>(R"(["a","b","c","d","e"])").error().message,
       "invalid length 5, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.want);
}

TEST(FillTemplate, PlaceholdersAndBlanks) {
  const FieldMap meta{{Field::Title, "Rain"}, {Field::Composers, "Jane Doe 50%; John Roe 50%"}};
  // The spaces around the contact show that it is trimmed before it is inserted.
  const RightsInput rights{"", "", "  ana@example.com  ", ""};
  // A contact made only of spaces must act like a missing one, yet leave "{rights}" unaffected.
  const RightsInput no_contact{"", "", "  ", ""};
  struct Case {
    std::string_view text;
    const RightsInput* rights;
    std::optional<std::string> want;
  };
  // "{TITLE}" against "{Contact}" and "{Rights}" shows that only field names ignore case. "{}" and
  // "{in}" match no field, so they give none rather than staying in the text.
  const Case cases[] = {
      {"", &rights, std::nullopt},
      {"   ", &rights, std::nullopt},
      {"  plain text  ", &rights, "plain text"},
      {"Contact: {contact}", &rights, "Contact: ana@example.com"},
      {"Contact: {contact}", &no_contact, std::nullopt},
      {"{TITLE}", &rights, "Rain"},
      {"{title} ({versionType})", &rights, std::nullopt},
      {"{Contact}", &rights, std::nullopt},
      {"{Rights}", &rights, std::nullopt},
      {"{in}", &rights, std::nullopt},
      {"{}", &rights, std::nullopt},
      {"a } b {title", &rights, "a } b {title"},
      {"{rights}", &rights, "Written by Jane Doe 50%, John Roe 50%."},
      {"{rights}", &no_contact, "Written by Jane Doe 50%, John Roe 50%."},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_template(c.text, meta, *c.rights), c.want) << c.text;
  // With no metadata and only a contact typed, the rights paragraph is empty, so its placeholder
  // counts as blank.
  EXPECT_EQ(fill_template("{rights}", {}, rights), std::nullopt);
}

TEST(RightsText, SentencesInOrder) {
  struct Case {
    FieldMap meta;
    RightsInput rights;
    std::string want;
  };
  // The year on its own gives nothing, and the extra sentence gains a full stop only where it
  // lacks one. The last row shows a share moving from before the brackets to after them and 33.333
  // being rounded to 33.33.
  const Case cases[] = {
      {{}, {}, ""},
      {{{Field::Isrc, "GBABC2400001"}}, {}, "ISRC GBABC2400001."},
      {{{Field::Iswc, "T-123.456.789-0"}, {Field::Isrc, "GBABC2400001"}},
       {},
       "ISWC T-123.456.789-0, ISRC GBABC2400001."},
      {{}, {"", "2024", "", ""}, ""},
      {{}, {" Blue Ltd ", "", "", ""}, "℗ Blue Ltd."},
      {{}, {"Blue Ltd", " 2024 ", "x", "All rights reserved."}, "℗ 2024 Blue Ltd. All rights reserved."},
      {{}, {"", "", "", "Licensed for sync"}, "Licensed for sync."},
      {{{Field::Composers, "Jane Doe 33.333% (PRS, IPI 00123456789)"},
        {Field::Publishers, "Blue Music 12.5%"}},
       {},
       "Written by Jane Doe (PRS, IPI 00123456789) 33.33%. Published by Blue Music 12.5%."},
  };
  for (const Case& c : cases) EXPECT_EQ(rights_text(c.meta, c.rights), c.want);
}

TEST(ApplyPreset, FillModesAndTheCommentsPreset) {
  const RightsInput rights{"Blue Ltd", "2024", "ana@example.com", ""};
  const auto comments = builtin()[1];
  const FieldMap meta{{Field::Description, "Calm piano."}};
  const auto once = apply(meta, comments, rights);
  EXPECT_EQ(once.at(Field::Description), "Calm piano.\n℗ 2024 Blue Ltd.\nContact: ana@example.com");
  // The second run finds both lines already in the description and adds neither.
  EXPECT_EQ(apply(once, comments, rights), once);
  // Compares whole maps, so an empty Description entry left behind by a skipped fill would fail
  // here.
  EXPECT_EQ(apply({}, comments, RightsInput{}), FieldMap{});
  EXPECT_EQ(apply(meta, builtin()[0], rights), meta);

  // Title and Album test IfEmpty on a blank and a held value. Artist tests the case-sensitive
  // search, and the two Keywords fills test which map the templates read.
  const EmbedPreset modes{"m",
                          "",
                          {{Field::Title, "New", FillMode::IfEmpty},
                           {Field::Album, "New", FillMode::IfEmpty},
                           {Field::Artist, "Band", FillMode::AddTo},
                           {Field::Keywords, "{title}", FillMode::AddTo},
                           {Field::Keywords, "{keywords}", FillMode::AddTo}},
                          false,
                          std::nullopt};
  const FieldMap before{
      {Field::Title, "   "}, {Field::Album, "Old"}, {Field::Artist, "The band"}, {Field::Keywords, "k"}};
  const auto after = apply(before, modes, {});
  EXPECT_EQ(after.at(Field::Title), "New");
  EXPECT_EQ(after.at(Field::Album), "Old");
  EXPECT_EQ(after.at(Field::Artist), "The band\nBand");  // contains it only with other capitals
  // The second fill reads the input map: it cannot see the first one's addition.
  EXPECT_EQ(after.at(Field::Keywords), "k");
  // The caller's map keeps its blank title, as the fills change only the copy.
  EXPECT_EQ(before.at(Field::Title), "   ");
}

TEST(Builtin, TwoPresetsAlwaysTheSame) {
  const auto presets = builtin();
  // Stops the test here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(presets.size(), 2U);
  EXPECT_EQ(presets[0].name, "Zelv standard");
  EXPECT_TRUE(presets[0].fills.empty());
  EXPECT_EQ(presets[1].name, "Rights and contact in Comments");
  EXPECT_EQ(presets, builtin());
}

TEST(Links, MainAlternateAndStem) {
  EXPECT_TRUE(links({}).empty());
  // One track with a main mix, an instrumental and a stem in a subfolder, plus a song with no
  // other versions.
  const auto got = links({"Rain.wav", "Rain (Instrumental).wav", "Stems/Rain Drums.wav", "Lone Song.wav"});
  ASSERT_EQ(got.size(), 4U);
  // The values are relation, track title, parent file and version. The main mix names no parent.
  EXPECT_EQ(got[0], (Link{"Main", "Rain", "", ""}));
  EXPECT_EQ(got[1], (Link{"Alternate", "Rain", "Rain.wav", "Instrumental"}));
  EXPECT_EQ(got[2].relation, "Stem");
  // The parent is found across folders and given by file name alone.
  EXPECT_EQ(got[2].parent_file, "Rain.wav");
  EXPECT_EQ(got[2].version, "");
  EXPECT_EQ(got[3], (Link{"Main", "Lone Song", "", ""}));
}

}  // namespace
}  // namespace quor_core::metadata::presets
