// Metadata field words and maps keyed by them.
#include "quor-core/model/metadata_field.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::metadata {
namespace {

using json_expect::error_of;
using json_expect::from_value;

// Ties three things together that must change at once: the order of the enumerators, the order of
// the words in the JSON table, and kFieldCount.
TEST(FieldWords, TwentyWordsInOrder) {
  const char* words[] = {"title",     "artist",  "album",           "composers",   "publishers", "isrc",
                         "iswc",      "pro",     "catalogueNumber", "description", "bpm",        "key",
                         "genre",     "mood",    "instrumentation", "versionType", "explicit",   "vocals",
                         "tempoFeel", "keywords"};
  // The size of `words` comes from its initialiser, so a word added or dropped here without
  // changing kFieldCount stops the build.
  static_assert(std::size(words) == kFieldCount);
  for (int i = 0; i < kFieldCount; ++i) {
    // The cast relies on the enumerators running from 0 to 19 without gaps. A swapped pair of
    // words would show up here as two failing indexes.
    EXPECT_EQ(*json::write(static_cast<Field>(i)), std::string("\"") + words[i] + "\"");
    EXPECT_EQ(*from_value<Field>(std::string("\"") + words[i] + "\""), static_cast<Field>(i));
  }
  // rfind with position 0 looks for a match at the very start, so a result of 0 means "begins
  // with".
  for (const char* bad : {"\"Title\"", "\"composer\"", "\"ISRC\""})
    EXPECT_EQ(error_of(from_value<Field>(bad)).rfind("unknown variant", 0), 0u) << bad;
  EXPECT_EQ(error_of(from_value<Field>("\"Title\"")),
            "unknown variant `Title`, expected one of `title`, `artist`, `album`, `composers`, `publishers`, "
            "`isrc`, `iswc`, `pro`, `catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, "
            "`instrumentation`, `versionType`, `explicit`, `vocals`, `tempoFeel`, `keywords`");
  EXPECT_EQ(*from_value<Field>(R"({"mood":null})"), Field::Mood);
}

TEST(FieldWords, IndexOnlyFromBufferedContent) {
  // Goes through parse_content and read_content, the route on which the enum's index_in_content
  // setting counts.
  auto content = [](std::string_view text) { return json::read_content<Field>(*json::parse_content(text)); };
  EXPECT_EQ(*content("0"), Field::Title);
  EXPECT_EQ(*content("3"), Field::Composers);
  EXPECT_EQ(*content("19"), Field::Keywords);
  EXPECT_EQ(*content(R"("mood")"), Field::Mood);
  // Buffered content takes an empty object as the payload of the map form, where the case above
  // for a parsed value uses null.
  EXPECT_EQ(*content(R"({"vocals":{}})"), Field::Vocals);
  // 20 is one past the last index, so it is refused for its range; -1 is refused earlier, for its
  // type.
  EXPECT_EQ(error_of(content("20")), "invalid value: integer `20`, expected variant index 0 <= i < 20");
  EXPECT_EQ(error_of(content("-1")).rfind("invalid type", 0), 0u);
  // A parsed value and text never take a number for a field.
  EXPECT_EQ(error_of(from_value<Field>("3")), "invalid type: integer `3`, expected string or map");
  EXPECT_FALSE(json::read_text<Field>("3"));
}

TEST(FieldMaps, HeldAndWrittenInFieldOrder) {
  const auto m = json::read_text<FieldMap>(R"({"keywords":"dark","isrc":"GBAAA2400001","title":"Rain"})");
  ASSERT_TRUE(m);
  // Title is 0, Isrc 5 and Keywords 19, so the map's own ordering turns the text's order round.
  EXPECT_EQ(*json::write(*m), R"({"title":"Rain","isrc":"GBAAA2400001","keywords":"dark"})");
  EXPECT_EQ(*json::write(FieldMap{}), "{}");

  const auto later = from_value<FieldMap>(R"({"title":"A","title":"B"})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at(Field::Title), "B");

  EXPECT_EQ(error_of(from_value<FieldMap>(R"({"Title":"A"})")).rfind("unknown variant `Title`", 0), 0u);
  EXPECT_EQ(error_of(from_value<FieldMap>(R"({"title":1})")), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(from_value<FieldMap>("[]")), "invalid type: sequence, expected a map");

  // Genre (12) comes out before Mood (13) although it was read second, and its empty list is kept
  // as an entry.
  const auto lists = from_value<FieldLists>(R"({"mood":["dark","calm"],"genre":[]})");
  ASSERT_TRUE(lists);
  EXPECT_EQ(*json::write(*lists), R"({"genre":[],"mood":["dark","calm"]})");
  // A single text is not widened to a list of one.
  EXPECT_FALSE(from_value<FieldLists>(R"({"mood":"dark"})"));
}

}  // namespace
}  // namespace quor_core::metadata
