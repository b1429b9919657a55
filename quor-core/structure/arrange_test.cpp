/*
 * Holds the structure map and the roles to one exact JSON form. The same two-bar map exists as
 * text in kGolden and as a value in golden_map(), and the two must be changed together. with()
 * swaps one piece of the text to make the accepted and refused inputs of the case table. Further
 * tests cover the array form, bars without frames and the similarity table, which must not reach
 * the text.
 */
#include "quor-core/structure/arrange.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::arrange {
namespace {

using ::testing::HasSubstr;

// A two-bar map with one stem, written by hand from the map's key table.
constexpr std::string_view kGolden =
    R"({"id":"a1","duration":4.5,"music":[0.0,4.0],"grid":true,"meter":4,"tempo":120.0,"beats":[0.0,0.5],)"
    R"("pickup":false,"bars":[0.0,2.0,4.0],"groups":["drums","bass"],"bar_db":[-12.5,-10.0],)"
    R"("active":[[1,0],[1,1]],"group_db":[[-12.0,-60.0],[-11.0,-14.0]],"stem_active":[[1],[255]],)"
    R"("stems":[{"name":"Drums","group":"drums","file":"Drums.wav"}],"lead_groups":["bass"],)"
    R"("lead_across":[false,true,false],"lead_bar":[0.0,0.75],"lead_spans":[[2.0,4.0]],"lead_spans_in":[],)"
    R"("lead_spans_out":[[3.5,4.0]],"fill":[0,1],"fill_busy":[0,255],"chroma":[[0.5,0.25],[1.0,0.0]],)"
    R"("timbre":[[0.1],[0.2]],"key":"A minor","bar_key":[[0,"Am"],[1,"C"]],"intro_bar":0,"phrase":4,)"
    R"("vocal_rep":[0,2],"sections":[{"start":0,"end":2,"label":"verse","db":-11.0,"lead":0.5,"vocal_rep":1.0,)"
    R"("groups":["drums"]}],"hook":null,"arc":[0.25,1.0],"ending":{"kind":"real ending","say":"real ending",)"
    R"("fade_bar":null,"hit":3.75,"hit_bar":1,"tail":null,"end":4.5}})";

// Members not set here rely on their defaults matching the golden text: pickup false,
// lead_spans_in empty, intro_bar 0 and no hook.
StructureMap golden_map() {
  StructureMap m;
  m.id = "a1";
  m.duration = 4.5;
  m.music = {0, 4};
  m.grid = true;
  m.meter = 4;
  m.tempo = 120;
  m.beats = {0, 0.5};
  // Three boundaries make two bars, so the per-bar lists below have two entries and lead_across
  // has three.
  m.bars = {0, 2, 4};
  m.groups = {"drums", "bass"};
  m.bar_db = {-12.5, -10};
  m.active = {{1, 0}, {1, 1}};
  m.group_db = {{-12, -60}, {-11, -14}};
  // 255 is the top of the byte range and shows that bytes are written as plain decimal numbers.
  m.stem_active = {{1}, {255}};
  m.stems = {StemInfo{"Drums", "drums", "Drums.wav"}};
  m.lead_groups = {"bass"};
  m.lead_across = {false, true, false};
  m.lead_bar = {0, 0.75};
  m.lead_spans = {{2, 4}};
  m.lead_spans_out = {{3.5, 4}};
  m.fill = {0, 1};
  m.fill_busy = {0, 255};
  m.chroma = {{0.5, 0.25}, {1, 0}};
  m.timbre = {{0.1}, {0.2}};
  m.key = "A minor";
  m.bar_key = {{0, "Am"}, {1, "C"}};
  m.phrase = 4;
  m.vocal_rep = {0, 2};
  m.sections = {Section{0, 2, "verse", -11, 0.5, 1, {"drums"}}};
  m.arc = {0.25, 1};
  m.ending = Ending{"real ending", "real ending", std::nullopt, 3.75, 1, std::nullopt, 4.5};
  return m;
}

// The golden text with one piece replaced; the piece must be there.
std::string with(std::string_view from, std::string_view to) {
  std::string s(kGolden);
  // Only the first match is replaced, so a piece must be long enough to hit the right place.
  // "groups" is a key of both the map and the section; the case that drops the section's key
  // includes the closing brace to single it out.
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(StructureMapJson, GoldenCompactFormAndRoundTrip) {
  StructureMap m = golden_map();
  auto text = json::write(m);
  ASSERT_TRUE(text);
  // Comparing the whole text also fixes the key order, the lack of spaces and the ".0" on whole
  // doubles.
  EXPECT_EQ(*text, kGolden);
  auto back = json::read_text<StructureMap>(kGolden);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);

  // The similarity table stays in memory.
  m.similarity = {1, 0.5f, 0.5f, 1};
  // Two bars give a table of 2 x 2 = 4 values, and the text is the same as without it.
  EXPECT_EQ(json::write(m).value(), kGolden);

  // With a hook, the hook object takes the place of null.
  m.similarity.clear();
  // The table had to be emptied first: the last comparison of this test covers similarity too, and
  // a map read from text has none.
  m.hook = Hook{"chorus", {0}, 0, 0, 2, 3, true, 0.875};
  text = json::write(m);
  ASSERT_TRUE(text);
  // The trailing "arc" key shows that the hook keeps its place in the order.
  EXPECT_THAT(*text,
              HasSubstr(R"("hook":{"label":"chorus","sections":[0],"use":0,"start":0,"end":2,"repeats":3,)"
                        R"("lead":true,"score":0.875},"arc")"));
  EXPECT_EQ(json::read_text<StructureMap>(*text).value(), m);
}

TEST(StructureMapJson, ReadingEdgeCases) {
  struct Case {
    std::string text;
    // Part of the expected message is enough; an empty string marks a text that must read.
    const char* error;  // empty: reads
  };
  // Whole-number members tell two faults apart: 4.0 has the wrong type, while -1 and 256 are
  // numbers out of range. A double member takes 120 as well as 120.0. A pair that is too short
  // reports its length, but one that is too long fails as trailing characters where the closing
  // bracket was due. List lengths are not compared with the number of bars, so an empty "fill"
  // reads even in this two-bar map.
  const Case cases[] = {
      // Optional members: missing and null are alike.
      {with(R"("hook":null,)", ""), ""},
      {with(R"("meter":4,"tempo":120.0,)", ""), ""},
      {with(R"("meter":4,"tempo":120.0)", R"("meter":null,"tempo":null)"), ""},
      {with(R"("meter":4)", R"("meter":4.0)"), "invalid type"},
      {with(R"("meter":4)", R"("meter":-1)"), "invalid value"},
      {with(R"("meter":4)", R"("meter":"4")"), "invalid type"},
      {with(R"("tempo":120.0)", R"("tempo":120)"), ""},
      {with(R"("music":[0.0,4.0])", R"("music":[0.0,4.0,5.0])"), "trailing characters"},
      {with(R"("music":[0.0,4.0])", R"("music":[0.0])"), "invalid length 1, expected a tuple of size 2"},
      // Byte lists are decimal arrays.
      {with(R"("fill":[0,1])", R"("fill":"0001")"), "invalid type"},
      {with(R"("fill":[0,1])", R"("fill":[256])"), "invalid value"},
      {with(R"("fill":[0,1])", R"("fill":[1.0])"), "invalid type"},
      {with(R"("fill":[0,1])", R"("fill":[])"), ""},
      {with(R"("bar_key":[[0,"Am"],[1,"C"]])", R"("bar_key":[["Am",0]])"), "invalid type"},
      {with(R"("bar_key":[[0,"Am"],[1,"C"]])", R"("bar_key":[[0]])"),
       "invalid length 1, expected a tuple of size 2"},
      {with(R"("bar_key":[[0,"Am"],[1,"C"]])", R"("bar_key":[[0,"Am","x"]])"), "trailing characters"},
      {with(R"("intro_bar":0)", R"("intro_bar":-1)"), "invalid value"},
      // Unknown keys anywhere are skipped.
      {with(R"("id":"a1",)", R"("extra":{"a":[1,2]},"id":"a1",)"), ""},
      {with(R"("label":"verse",)", R"("label":"verse","x":null,)"), ""},
      {with(R"("file":"Drums.wav")", R"("file":"Drums.wav","x":[])"), ""},
      {with(R"("say":"real ending",)", R"("say":"real ending","x":1,)"), ""},
      // Required members, nested ones too.
      {with(R"(,"groups":["drums"]})", "}"), "missing field `groups`"},
      {with(R"("say":"real ending",)", ""), "missing field `say`"},
      {with(R"("id":"a1",)", ""), "missing field `id`"},
      {with(R"("bars":[0.0,2.0,4.0],)", R"("bars":[0.0,2.0,4.0],"bars":[],)"), "duplicate field `bars`"},
      {with(R"("duration":4.5)", R"("duration":null)"), "invalid type"},
      {with(R"("bars":[0.0,2.0,4.0])", R"("bars":[0.0,null,4.0])"), "invalid type"},
      {with(R"("arc":[0.25,1.0])", R"("arc":[null])"), "invalid type"},
      {with(R"("hook":null)", R"("hook":"chorus")"), "expected struct Hook"},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<StructureMap>(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.text << "\n" << (r ? "" : r.error().text());
    } else {
      // This has to be an ASSERT, because the next line asks for an error that a successful read
      // does not have. It ends the test at the first text that is wrongly accepted.
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
  }

  auto no_hook = json::read_text<StructureMap>(with(R"("hook":null,)", ""));
  ASSERT_TRUE(no_hook);
  EXPECT_FALSE(no_hook->hook);
  // A missing hook comes back as an explicit null, so reading and writing again brings both
  // spellings of absence to one form.
  EXPECT_THAT(json::write(*no_hook).value(), HasSubstr(R"("hook":null,"arc")"));
  EXPECT_EQ(json::read_text<StructureMap>(with(R"("tempo":120.0)", R"("tempo":120)")).value().tempo, 120.0);

  // Just the two required keys are given, and the five optional members stay empty.
  auto fade = json::read_text<Ending>(R"({"kind":"fades out","say":"fades out: cutdowns end on a button"})");
  ASSERT_TRUE(fade);
  EXPECT_EQ(*fade, (Ending{"fades out", "fades out: cutdowns end on a button", {}, {}, {}, {}, {}}));
}

TEST(StructureMapJson, ArrayForm) {
  auto tree = json::parse_content(kGolden);
  ASSERT_TRUE(tree);
  json::Value::Array values;
  // This leans on the parsed object keeping its members in text order. Only the outer object
  // becomes an array; the stem, the section and the ending inside it stay objects.
  for (const json::Member& m : *tree->value.object()) values.push_back(m.value);
  // The indexes are positions in the map's key table, counted from 0. In an array an absent member
  // needs a null to hold its place, or the values after it would shift.
  values[4] = nullptr;   // meter
  values[5] = nullptr;   // tempo
  values[31] = nullptr;  // hook
  auto array = json::read_text<StructureMap>(json::write_value(json::Value(values)));
  ASSERT_TRUE(array) << array.error().text();
  StructureMap want = golden_map();
  // The hook needs no reset, since the golden map has none.
  want.meter.reset();
  want.tempo.reset();
  EXPECT_EQ(*array, want);

  // Drops the last value, "ending". Unlike PictureInfo, this record does not accept an array that
  // stops early when a required member is missing.
  values.pop_back();
  auto short_array = json::read_text<StructureMap>(json::write_value(json::Value(values)));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 33, expected struct StructureMap with 34 elements");
}

TEST(StructureMapJson, BarsWithoutFramesSurviveTheRoundTrip) {
  // A bar with no frames has not-a-number levels; the map must read back what it wrote.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // The second bar plays the one without frames, in each of the five lists that accept null.
  StructureMap m = golden_map();
  m.bar_db = {-12.5, kNan};
  m.lead_bar = {0, kNan};
  m.group_db = {{-12, -60}, {kNan, kNan}};
  m.chroma = {{0.5, 0.25}, {kNan, kNan}};
  m.timbre = {{0.1}, {kNan}};
  auto text = json::write(m);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("lead_bar":[0.0,null])"));
  auto back = json::read_text<StructureMap>(*text);
  ASSERT_TRUE(back) << back.error().text();
  // The maps can't be compared as a whole here: not-a-number is unequal to itself, so operator==
  // would be false even after a correct round trip.
  EXPECT_TRUE(std::isnan(back->bar_db[1]));
  EXPECT_TRUE(std::isnan(back->lead_bar[1]));
  EXPECT_TRUE(std::isnan(back->group_db[1][0]));
  EXPECT_TRUE(std::isnan(back->chroma[1][1]));
  EXPECT_TRUE(std::isnan(back->timbre[1][0]));
  // The measured bar beside the null must keep its number.
  EXPECT_EQ(back->lead_bar[0], 0.0);
  // The same from a parsed value.
  auto value = json::read_value<StructureMap>(json::parse_value(*text).value());
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_TRUE(std::isnan(value->lead_bar[1]));
  // Other kinds of value are still refused there.
  EXPECT_FALSE(json::read_text<StructureMap>(with(R"("lead_bar":[0.0,0.75])", R"("lead_bar":[0.0,"x"])")));
  // Null may stand for a number within a row, but not for the row itself.
  EXPECT_FALSE(json::read_text<StructureMap>(with(R"("chroma":[[0.5,0.25],)", R"("chroma":[null,)")));
}

TEST(RolesJson, PairsAndArrayForm) {
  // The second pair has an empty flag list, which must survive as [] and not vanish.
  const Roles roles{{{0, {true, false}}, {4, {}}}, {1}, {{"Vox.wav", "sounds like a voice"}}};
  auto text = json::write(roles);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"lead_bars":[[0,[true,false]],[4,[]]],"vocal_like":[1],"why":[["Vox.wav","sounds like a voice"]]})");
  EXPECT_EQ(json::read_text<Roles>(*text).value(), roles);
  // The same roles without key names, in the order of the key table: lead_bars, vocal_like, why.
  EXPECT_EQ(json::read_text<Roles>(R"([[[0,[true,false]],[4,[]]],[1],[["Vox.wav","sounds like a voice"]]])")
                .value(),
            roles);
  EXPECT_EQ(json::read_text<Roles>("[[],[]]").error().message,
            "invalid length 2, expected struct Roles with 3 elements");
  // A number does not pass for a flag, so 1 is not read as true.
  EXPECT_FALSE(json::read_text<Roles>(R"({"lead_bars":[[0,[1]]],"vocal_like":[],"why":[]})"));
}

}  // namespace
}  // namespace quor_core::arrange
