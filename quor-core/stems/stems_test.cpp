/*
 * Pins the JSON form of the stems records in both directions. Writing is checked by building a
 * record by position and comparing the whole text; reading goes from text to a parsed value and
 * from there into the type. Failures are compared as full messages, so new wording in the JSON
 * layer breaks these cases just as a renamed key or enum value does.
 */
#include "quor-core/stems/stems.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {
namespace {

using stem_mix::AltMix;
using stem_mix::NullSaid;
using stem_mix::OutStem;
using stem_mix::StemKind;
using stem_mix::SumCheck;

template <class T>
std::string error_of(std::string_view text) {
  // The parse result is used unchecked, so the text must be valid JSON and only the read into T
  // may fail. A text that reads gives an empty string, which shows up as a mismatch in the error
  // table.
  auto out = json::read_value<T>(*json::parse_value(text));
  return out ? std::string() : out.error().message;
}

TEST(StemsPlan, WritesOptionalKeysAsThePlanSays) {
  // Both optionals are empty here, yet "changes" is written as null while "goesInto" has no key at
  // all.
  EXPECT_EQ(
      *json::write(StemItem{"a1", "Kick", "Drums/kick.wav", "01 Kick.wav", 0.5, std::nullopt, std::nullopt}),
      R"({"assetId":"a1","name":"Kick","sourceRel":"Drums/kick.wav","file":"01 Kick.wav","leadSecs":0.5,"changes":null})");
  EXPECT_EQ(
      *json::write(StemItem{"a", "n", "s", "f", 0, "48 kHz", "Drums"}),
      R"({"assetId":"a","name":"n","sourceRel":"s","file":"f","leadSecs":0.0,"changes":"48 kHz","goesInto":"Drums"})");
  // The track indexes in members and compare_track are kept out of the text, and so is an empty
  // compare_with.
  EXPECT_EQ(*json::write(SumItem{"Drums", "Drums.wav", {}, std::nullopt}),
            R"({"name":"Drums","file":"Drums.wav","tracks":[]})");
  EXPECT_EQ(*json::write(std::optional<PictureInfo>()), "null");
  EXPECT_EQ(*json::write(StemMode::AllChannels), R"("allChannels")");
  // JSON has no spelling for infinity, so the peak comes out as null.
  EXPECT_EQ(
      *json::write(SumCheck{"Mix.wav", std::numeric_limits<double>::infinity(), 3, {{1.0, 1.5}}, "Over."}),
      R"({"file":"Mix.wav","peakDbfs":null,"overSamples":3,"overSpans":[[1.0,1.5]],"said":"Over."})");
  EXPECT_EQ(*json::write(NullSaid{"Drums", std::nullopt, std::nullopt, "Not measured."}),
            R"({"what":"Drums","residualDb":null,"passed":null,"said":"Not measured."})");
}

TEST(StemsRequest, ReaderCases) {
  // An empty object is still a picture: the outer optional is set and its members keep their
  // defaults, whereas null below reads without error and leaves the optional empty.
  auto picture = json::read_value<std::optional<PictureInfo>>(*json::parse_value("{}"));
  ASSERT_TRUE(picture && *picture);
  EXPECT_EQ(**picture, (PictureInfo{std::nullopt, "", ""}));
  EXPECT_FALSE(*json::read_value<std::optional<PictureInfo>>(*json::parse_value("null")));
  // The array form goes by position and may stop early here: the third member, frame_rate, is
  // simply missing.
  auto two = json::read_value<PictureInfo>(*json::parse_value(R"([60, "01:00:00:00"])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->start_timecode, "01:00:00:00");

  // Leaving out "withoutLead" gives false, but an explicit null for it is refused in the table
  // below.
  auto alt = json::read_value<AltMix>(*json::parse_value(R"({"name":"Inst","groups":["drums","bass"]})"));
  ASSERT_TRUE(alt);
  EXPECT_EQ(*alt, (AltMix{"Inst", {StemKind::Drums, StemKind::Bass}, false, std::nullopt}));
  auto group_of =
      json::read_value<std::map<std::string, StemKind>>(*json::parse_value(R"({"Kick":"drums"})"));
  ASSERT_TRUE(group_of);

  struct Case {
    std::string error;
    std::string_view want;
  };
  const Case cases[] = {
      {error_of<PictureInfo>(R"({"startTimecode":null})"), "invalid type: null, expected a string"},
      {error_of<PictureInfo>(R"({"lengthSecs":"60"})"), "invalid type: string \"60\", expected f64"},
      {error_of<PictureInfo>(R"([1,"a","b","c"])"), "invalid length 4, expected fewer elements in array"},
      {error_of<OutStem>(R"({"name":"Drums"})"), "missing field `groups`"},
      {error_of<AltMix>(R"({"name":"A","groups":[],"withoutLead":null})"),
       "invalid type: null, expected a boolean"},
      {error_of<std::vector<StemKind>>(R"(["Drums"])"),
       "unknown variant `Drums`, expected one of `drums`, `percussion`, `bass`, `keys`, `guitars`, `synths`, "
       "`stringsBrass`, `vocals`, `fx`, `other`"},
      {error_of<std::vector<StemKind>>(R"({"a":"drums"})"), "invalid type: map, expected a sequence"},
      {error_of<StemMode>(R"("Grouped")"), "unknown variant `Grouped`, expected `allChannels` or `grouped`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.want);
}

}  // namespace
}  // namespace quor_core::stems
