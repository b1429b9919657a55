// Group styles as studio profiles and build and tidy requests carry them.
#include "quor-core/model/group_style.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::style {
namespace {

using lexicon::Group;

TEST(GroupStyle, ReadsEitherMapMissingAndWritesInGroupOrder) {
  auto empty = json::read_value<GroupStyle>(*json::parse_value("{}"));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, GroupStyle{});
  EXPECT_EQ(*json::write(*empty), R"({"names":{},"colours":{}})");
  EXPECT_EQ(*json::write(*empty, json::Layout::Pretty), "{\n  \"names\": {},\n  \"colours\": {}\n}");

  auto s = json::read_value<GroupStyle>(*json::parse_value(
      R"({"colours":{"unknown":"#999","leadVocal":"#f00","bass":"#00f"},"names":{"fx":"FX"}})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*json::write(*s),
            R"({"names":{"fx":"FX"},"colours":{"bass":"#00f","vocals":"#f00","unknown":"#999"}})");
  auto array = json::read_value<GroupStyle>(*json::parse_value(R"([{"drums":"Drums"}])"));
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->names.at(Group::Drums), "Drums");
}

TEST(GroupStyle, Refusals) {
  struct Bad {
    const char* text;
    const char* error;
  };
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
  EXPECT_EQ(parse_hex("  ##1f6feb\n"), (Rgb{0x1F, 0x6F, 0xEB}));
  EXPECT_EQ(parse_hex("1f6feb"), (Rgb{0x1F, 0x6F, 0xEB}));
  for (const char* bad : {"", "#", "blue", "#1F6FE", "#1F6FEB0", "#1F 6FEB", "#1G6FEB", "+1F6FEB"})
    EXPECT_EQ(parse_hex(bad), std::nullopt) << bad;
}

TEST(GroupStyle, NameAndHexFallBackToTheDefaults) {
  GroupStyle style;
  style.names = {{Group::Drums, "  Kit "}, {Group::Bass, "   "}};
  style.colours = {{Group::Guitars, "#ffd166"}, {Group::Keys, "teal"}, {Group::Drums, " ##7bd389"}};
  struct Case {
    Group group;
    std::string name;
    std::string hex;
  };
  const Case cases[] = {
      {Group::Drums, "Kit", "#7BD389"},
      {Group::Bass, "Bass", "#FF9F43"},
      {Group::Guitars, "Guitars", "#FFD166"},
      {Group::Keys, "Keys", "#7BD389"},
      {Group::StringsBrass, "Strings and Brass", "#4D96FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style.name(c.group), c.name);
    EXPECT_EQ(style.hex(c.group), c.hex);
  }
  EXPECT_EQ(GroupStyle{}.hex(Group::Unknown), "#5B6270");
}

TEST(GroupStyle, TidiedKeepsOnlyRealDepartures) {
  GroupStyle s;
  s.names = {{Group::Drums, "  Drums "},
             {Group::Bass, "BASS"},
             {Group::Keys, "   "},
             {Group::Synths, std::string(45, 's')},
             {Group::Fx, " Ëffects "}};
  s.colours = {{Group::Keys, " #7bd389"},
               {Group::Drums, "#7bd389"},
               {Group::Guitars, "gold"},
               {Group::Bass, "##ff9f44"}};
  const GroupStyle t = s.tidied();
  EXPECT_EQ(t.names,
            (lexicon::GroupMap{
                {Group::Bass, "BASS"}, {Group::Synths, std::string(40, 's')}, {Group::Fx, "Ëffects"}}));
  EXPECT_EQ(t.colours, (lexicon::GroupMap{{Group::Drums, "#7BD389"}, {Group::Bass, "#FF9F44"}}));
  EXPECT_EQ(t.tidied(), t);
  EXPECT_EQ(GroupStyle{}.tidied(), GroupStyle{});
  EXPECT_TRUE(GroupStyle{}.problems().empty());
}

TEST(GroupStyle, ProblemsInTheirOrder) {
  GroupStyle s;
  s.colours = {{Group::Guitars, " gold"}};
  s.names = {{Group::Drums, "Low"},
             {Group::Bass, "low"},
             {Group::Reference, "a/b/c"},
             {Group::Vocals, "keys"},
             {Group::Synths, std::string(41, 'x') + ":"},
             {Group::Fx, "   "}};
  EXPECT_EQ(s.problems(),
            (std::vector<std::string>{
                "The colour for Guitars (\" gold\") isn't a colour like #FF5A5F.",
                "Drums and Bass have the same name, \"low\".",
                "Keys and Vocals have the same name, \"keys\".",
                "The name for Synths is longer than 40 characters.",
                "The name for Synths can't contain / \\ : * ? \" < > |, as it's used for folders.",
                "The name for Reference or Mix can't contain / \\ : * ? \" < > |, as it's used for "
                "folders.",
            }));
  GroupStyle three;
  three.names = {{Group::Drums, "X"}, {Group::Bass, "x"}, {Group::Guitars, "X "}};
  EXPECT_EQ(three.problems(), (std::vector<std::string>{"Drums and Bass have the same name, \"x\".",
                                                        "Drums and Guitars have the same name, \"X\"."}));
}

}  // namespace
}  // namespace quor_core::style
