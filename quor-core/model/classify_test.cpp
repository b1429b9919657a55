// Classifications as assets, sound features and scan messages carry them.
#include "quor-core/model/classify.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::classify {
namespace {

using lexicon::Group;
using music_model::Confidence;

// Empty optionals are written as null, not left out, so all five keys appear in a fixed order. The
// second value fills both optionals to show the other form.
TEST(Classification, WritesAllFiveKeysWithNullsForNone) {
  EXPECT_EQ(*json::write(Classification{Group::Drums, std::nullopt, Confidence::High, LabelSource::Filename,
                                        std::nullopt}),
            R"({"group":"drums","instrument":null,"confidence":"high","source":"filename","matched":null})");
  EXPECT_EQ(
      *json::write(Classification{Group::Keys, "Piano", Confidence::Medium, LabelSource::UserLexicon, "pno"}),
      R"({"group":"keys","instrument":"Piano","confidence":"medium","source":"userLexicon","matched":"pno"})");
}

TEST(Classification, ReadsObjectsArraysAndAliases) {
  struct Case {
    const char* text;
    Classification want;
  };
  for (const Case& c : {
           // "leadVocal" is accepted as another spelling of the vocals group. Absent "instrument"
           // and "matched" read as empty, the unknown "score" is skipped, and {"audio":null} means
           // the same as "audio".
           Case{R"({"group":"leadVocal","confidence":"low","source":"audio"})",
                {Group::Vocals, std::nullopt, Confidence::Low, LabelSource::Audio, std::nullopt}},
           Case{R"({"score":3,"source":{"audio":null},"confidence":"low","group":"bass","instrument":null})",
                {Group::Bass, std::nullopt, Confidence::Low, LabelSource::Audio, std::nullopt}},
           Case{R"(["fx",null,"high","user","boom"])",
                {Group::Fx, std::nullopt, Confidence::High, LabelSource::User, "boom"}},
       }) {
    SCOPED_TRACE(c.text);
    auto r = json::read_text<Classification>(c.text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.want);
    // Writes the value and reads it again: whatever spelling came in, the written form must lead
    // back to the same classification.
    EXPECT_EQ(*json::read_text<Classification>(*json::write(*r)), c.want);
  }
}

TEST(Classification, Refusals) {
  struct Bad {
    const char* text;
    const char* error;
  };
  // Group, confidence and source are required. The variant lists in the messages include accepted
  // aliases such as `leadVocal`, and names are case-sensitive. An array needs all five values,
  // even the last one, which an object may omit.
  for (const Bad& b : {
           Bad{R"({"group":"Vocals","confidence":"low","source":"audio"})",
               "unknown variant `Vocals`, expected one of `drums`, `bass`, `guitars`, `keys`, `synths`, "
               "`stringsBrass`, `backingVocals`, `leadVocal`, `vocals`, `fx`, `reference`, `unknown`"},
           Bad{R"({"confidence":"high","source":"user"})", "missing field `group`"},
           Bad{R"({"group":"bass","source":"user"})", "missing field `confidence`"},
           Bad{R"({"group":"bass","confidence":"low"})", "missing field `source`"},
           Bad{R"({"group":"bass","confidence":"low","source":"lexicon"})",
               "unknown variant `lexicon`, expected one of `filename`, `userLexicon`, `audio`, `user`, "
               "`none`"},
           Bad{R"({"group":"bass","confidence":"low","source":{"audio":1}})",
               "invalid type: integer `1`, expected unit"},
           Bad{R"({"group":"bass","group":"bass","confidence":"low","source":"user"})",
               "duplicate field `group`"},
           Bad{R"(["fx",null,"high","user"])",
               "invalid length 4, expected struct Classification with 5 elements"},
       }) {
    // Adds the input text to any failure inside this pass of the loop.
    SCOPED_TRACE(b.text);
    auto r = json::read_text<Classification>(b.text);
    ASSERT_FALSE(r);
    // Compares the whole message, so adding or reordering a variant changes what is expected here.
    EXPECT_EQ(r.error().message, b.error);
  }
}

}  // namespace
}  // namespace quor_core::classify
