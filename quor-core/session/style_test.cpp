// Group styles as studio profiles and build and tidy requests carry them.
#include "quor-core/session/style.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::style {
namespace {

using lexicon::Group;

// Both maps are written even when empty, so reading "{}" and writing it again gives a longer text.
TEST(GroupStyle, ReadsEitherMapMissingAndWritesInGroupOrder) {
  auto empty = json::read_value<GroupStyle>(*json::parse_value("{}"));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, GroupStyle{});
  EXPECT_EQ(*json::write(*empty), R"({"names":{},"colours":{}})");
  EXPECT_EQ(*json::write(*empty, json::Layout::Pretty), "{\n  \"names\": {},\n  \"colours\": {}\n}");

  auto s = json::read_value<GroupStyle>(*json::parse_value(
      R"({"colours":{"unknown":"#999","leadVocal":"#f00","bass":"#00f"},"names":{"fx":"FX"}})"));
  ASSERT_TRUE(s) << s.error().text();
  // The input order is unknown, leadVocal, bass; the output follows the group order, and the alias
  // leadVocal comes back as vocals.
  EXPECT_EQ(*json::write(*s),
            R"({"names":{"fx":"FX"},"colours":{"bass":"#00f","vocals":"#f00","unknown":"#999"}})");
  // An array fills the fields by position: its one element is names, and colours keeps its
  // default.
  auto array = json::read_value<GroupStyle>(*json::parse_value(R"([{"drums":"Drums"}])"));
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->names.at(Group::Drums), "Drums");
}

TEST(GroupStyle, Refusals) {
  struct Bad {
    const char* text;
    const char* error;
  };
  // Whole messages are compared. "Drums" shows that group names are case-sensitive, and three
  // elements are one more than the two fields.
  for (const Bad& b :
       {Bad{R"({"names":null})", "invalid type: null, expected a map"},
        Bad{R"({"colours":{"drums":1}})", "invalid type: integer `1`, expected a string"},
        Bad{R"({"names":{"Drums":"x"}})",
            "unknown variant `Drums`, expected one of `drums`, `bass`, `guitars`, `keys`, `synths`, "
            "`stringsBrass`, `backingVocals`, `leadVocal`, `vocals`, `fx`, `reference`, `unknown`"},
        Bad{R"([{},{},{}])", "invalid length 3, expected fewer elements in array"}}) {
    SCOPED_TRACE(b.text);
    auto r = json::read_value<GroupStyle>(*json::parse_value(b.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

TEST(ParseHex, SixHexDigitsAfterAnyHashes) {
  using Rgb = std::array<std::uint8_t, 3>;
  EXPECT_EQ(parse_hex("#1F6FEB"), (Rgb{0x1F, 0x6F, 0xEB}));
  // White space goes first, then any number of hashes, and lower-case digits count the same.
  EXPECT_EQ(parse_hex("  ##1f6feb\n"), (Rgb{0x1F, 0x6F, 0xEB}));
  EXPECT_EQ(parse_hex("1f6feb"), (Rgb{0x1F, 0x6F, 0xEB}));
  // Only "#1G6FEB" gets as far as the digit check; the others don't have six characters left after
  // the hashes, the inner space and the plus sign being counted.
  for (const char* bad : {"", "#", "blue", "#1F6FE", "#1F6FEB0", "#1F 6FEB", "#1G6FEB", "+1F6FEB"})
    EXPECT_EQ(parse_hex(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quor_core::style
