/*
 * Checks the JSON of the build records from both sides: build tracks are read from objects and
 * arrays, with the exact error texts for bad input, and plan records are written and compared
 * character by character. A change of key order, null handling or number format therefore shows up
 * here.
 */
#include "quor-core/model/build_plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::build {
namespace {

using lexicon::Group;

TEST(BuildTrack, ReaderCases) {
  // The parse result is dereferenced unchecked, so each text must be well-formed JSON; only the
  // step from value to records is under test.
  auto read = [](std::string_view text) {
    return json::read_value<std::vector<BuildTrack>>(*json::parse_value(text));
  };
  auto ok = read(
      R"([{"assetId":"a1","name":"Kick","group":"drums"},{"assetId":"a1","name":"Kick","group":"drums","pairWith":null},
                    ["a1","Kick","drums"],["a2","Vox","leadVocal","a3"]])");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(ok) << ok.error().message;
  const BuildTrack kick{"a1", "Kick", Group::Drums, std::nullopt};
  EXPECT_EQ((*ok)[0], kick);
  EXPECT_EQ((*ok)[1], kick);
  EXPECT_EQ((*ok)[2], kick);
  // "leadVocal" reads as the Vocals group, so the reader accepts more than one spelling for a
  // group.
  EXPECT_EQ((*ok)[3], (BuildTrack{"a2", "Vox", Group::Vocals, "a3"}));
  struct Case {
    std::string_view text, error;
  };
  // One case per failure: a missing key, an array below the minimum of three, one above the
  // maximum of four, and an object in place of the list. The message for the short array names the
  // full count, 4, not the minimum.
  const Case bad[] = {
      {R"([{"assetId":"a1","name":"Kick"}])", "missing field `group`"},
      {R"([["a1","Kick"]])", "invalid length 2, expected struct BuildTrack with 4 elements"},
      {R"([["a1","Kick","drums",null,1]])", "invalid length 5, expected fewer elements in array"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : bad) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(BuildPlan, ActionsAndNullsAreWrittenAsThePlanSays) {
  PlanItem item;
  item.asset_id = "a1";
  item.name = "Kick";
  item.group = Group::Drums;
  item.source_rel = "k.wav";
  item.file = "01 Kick.wav";
  item.action = PlanConvert{"44.1 kHz to 48 kHz"};
  item.channels = 2;
  // Zero doubles keep their ".0" while integers have none, and the absent hash stays as null.
  EXPECT_EQ(
      *json::write(item),
      R"({"assetId":"a1","name":"Kick","group":"drums","sourceRel":"k.wav","file":"01 Kick.wav",)"
      R"("action":{"type":"convert","changes":"44.1 kHz to 48 kHz"},"channels":2,"sourceRate":0,"frames":0,)"
      R"("positionSecs":0.0,"lengthSecs":0.0,"bytes":0,"hash":null,"joined":false,"verified":false})");
  EXPECT_EQ(*json::write(PlanAction{PlanCopy{}}), R"({"type":"copy"})");
  EXPECT_EQ(*json::write(std::optional<PlanVideo>()), "null");
  // The last three braces fill the source, notes and tempo changes, which must not appear; the
  // count of 42 is written although the notes are empty.
  EXPECT_EQ(*json::write(
                PlanMidi{"m", "Keys", Group::Keys, "k.mid", "k.mid", 10, 42, 16.0, std::nullopt, {}, {}, {}}),
            R"({"assetId":"m","name":"Keys","group":"keys","sourceRel":"k.mid","file":"k.mid","bytes":10,)"
            R"("noteCount":42,"lengthBeats":16.0,"tempoBpm":null})");
  EXPECT_EQ(*json::write(PlanTemplate{"/T/house.rpp", "House", {{Group::Fx, std::nullopt, true}}}),
            R"({"path":"/T/house.rpp","name":"House","routes":[{"group":"fx","to":null,"folder":true}]})");
  // The byte 0xFF cannot occur in UTF-8, so the write has to fail instead of emitting a damaged
  // path.
  EXPECT_FALSE(json::write(PlanTemplate{std::filesystem::path(std::string("/\xff.rpp")), "x", {}}));
}

}  // namespace
}  // namespace quor_core::build
