#include "quor-core/metadata/presets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::presets {
namespace {

template <class T>
json::Expected<T> read(std::string_view text) {
  return json::read_value<T>(*json::parse_value(text));
}

TEST(EmbedPreset, ReadsWithDefaultsAndWritesEveryKey) {
  auto p = read<EmbedPreset>(R"({"name":"A"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (EmbedPreset{"A", "", {}, false, std::nullopt}));
  EXPECT_EQ(
      *json::write(std::vector<EmbedPreset>{
          {"Library", "n", {{Field::Description, "{rights}", FillMode::AddTo}}, true, std::nullopt}}),
      R"([{"name":"Library","notes":"n","fills":[{"field":"description","template":"{rights}","mode":"addTo"}],)"
      R"("verified":true,"fromTemplate":null}])");
  auto fills = read<std::vector<Fill>>(
      R"([{"field":"description","template":"{rights}"},["description","Contact: {contact}","addTo"],[{"isrc":null},"x"]])");
  ASSERT_TRUE(fills) << fills.error().message;
  EXPECT_EQ((*fills)[0].mode, FillMode::IfEmpty);
  EXPECT_EQ((*fills)[1].mode, FillMode::AddTo);
  EXPECT_EQ((*fills)[2].field, Field::Isrc);
  auto rights = read<RightsInput>(R"({"owner":"Me","licence":"x"})");
  ASSERT_TRUE(rights);
  EXPECT_EQ(*rights, (RightsInput{"Me", "", "", ""}));
  EXPECT_TRUE(read<RightsInput>("[]"));
}

TEST(EmbedPreset, ReaderRefusals) {
  struct Case {
    std::string error;
    std::string_view want;
  };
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

}  // namespace
}  // namespace quor_core::metadata::presets
