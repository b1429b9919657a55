/*
 * Checks the mix text in three ways: a filled Mix written and read back, channel and send records
 * read on their own, and a whole file with one key cut out. The first and last tests start from
 * sample() and search for exact pieces of pretty text, so a change of indentation or key order
 * fails them even when reading still works.
 */
#include "quor-core/stems/mix.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::mix {
namespace {

// Leaves the send's level, the track's color and its files unset or empty, so the text holds both
// nulls and an empty array. The device XML has quotes and line breaks, which makes the round trip
// cover escaping too.
Mix sample() {
  Mix m;
  m.source = "/P/song.dawproject";
  m.tempo = 120.0f;
  ChannelMix strip;
  strip.volume_db = -6.0f;
  strip.sends = {{"bus-1", std::nullopt, true, true}};
  strip.devices = {{"Compressor", "Comp", std::nullopt, true, std::nullopt, "ratio 4, threshold -12",
                    "<Compressor deviceName=\"Comp\">\n  <Enabled value=\"true\"/>\n</Compressor>"}};
  m.tracks = {{"t1", "Kick", std::nullopt, strip, {}}};
  m.buses = {{"bus-1", "Reverb", "#ff0000", "effect", ChannelMix{}}};
  return m;
}

TEST(MixFile, RoundTripsWithEveryKeyWritten) {
  const Mix m = sample();
  const std::string text = to_text(m);
  auto back = from_text(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
  EXPECT_NE(
      text.find("\"sends\": [\n          {\n            \"to\": \"bus-1\",\n            \"levelDb\": null,\n"
                "            \"pre\": true,"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\"color\": null"), std::string::npos);
  EXPECT_NE(text.find("\"files\": []"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // JSON has no NaN, so the tempo is written as null. Reading that back would give an absent
  // tempo, which is why this text is searched and not compared after a round trip.
  Mix odd = m;
  odd.tempo = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(to_text(odd).find("\"tempo\": null"), std::string::npos);
}

TEST(MixFile, ChannelReaderCases) {
  struct Case {
    std::string_view text, error;
  };
  // An empty error means the text must read. The cases show that an unknown key is ignored, that
  // an array may stand for a record if its length is exact, and that null is refused for a plain
  // bool.
  const Case cases[] = {
      {R"({"mute":false,"solo":false,"sends":[],"devices":[],"automated":false,"colour":"x"})", ""},
      {R"({"volumeDb":null,"pan":-1,"mute":false,"solo":true,"output":null,"sends":[["bus-1",null,true,true]],
          "devices":[{"kind":"Device","name":"Plugin","enabled":false,"raw":"<Device/>"}],"automated":true})",
       ""},
      {R"([null,null,false,false,null,[],[],false])", ""},
      {R"({"mute":false,"solo":false,"devices":[],"automated":false})", "missing field `sends`"},
      {R"({"mute":false,"solo":false,"sends":[{"to":"b","enabled":true}],"devices":[],"automated":false})",
       "missing field `pre`"},
      {R"({"mute":false,"solo":false,"sends":[],"devices":[{"kind":"k","name":"n","enabled":true}],"automated":false})",
       "missing field `raw`"},
      {R"({"mute":false,"solo":false,"sends":[],"devices":[{"kind":"k","name":"n","enabled":null,"raw":""}],"automated":false})",
       "invalid type: null, expected a boolean"},
      {R"({"volumeDb":1,"volumeDb":2,"mute":false,"solo":false,"sends":[],"devices":[],"automated":false})",
       "duplicate field `volumeDb`"},
      {R"([null,null,false])", "invalid length 3, expected struct ChannelMix with 8 elements"},
      {R"({"mute":false,"solo":false,"sends":[["b",null,true]],"devices":[],"automated":false})",
       "invalid length 3, expected struct SendMix with 4 elements"},
      {R"("strip")", "invalid type: string \"strip\", expected struct ChannelMix"},
  };
  for (const Case& c : cases) {
    auto ch = json::read_text<ChannelMix>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(ch) << c.text << ": " << ch.error().text();
    } else {
      ASSERT_FALSE(ch) << c.text;
      EXPECT_EQ(ch.error().message, c.error);
    }
  }
  // A whole JSON number must read into the optional float as well.
  auto level = json::read_text<SendMix>(R"({"to":"b","levelDb":-6,"pre":false,"enabled":true})");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->level_db, -6.0f);
}

TEST(MixFile, ATrackWithoutFilesMakesTheWholeFileUnreadable) {
  std::string text = to_text(sample());
  // The comma before the key is cut along with it. "files" is the last key of a track, so what
  // remains is valid JSON and the failure comes from the missing field, not from broken syntax.
  const auto at = text.find(",\n      \"files\": []");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string_view(",\n      \"files\": []").size());
  auto m = from_text(text);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().display().find("missing field `files`"), std::string::npos);
}

}  // namespace
}  // namespace quor_core::mix
