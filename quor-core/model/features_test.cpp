// Sound features as the analysis cache stores them inside an asset.
#include "quor-core/model/features.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::features {
namespace {

using music_model::Confidence;

constexpr const char* kProfile =
    R"({"low":0.5,"voice":0.25,"high":0.125,"centroidHz":1500.0,"noisiness":0.1,"punchDb":6.0,"active":0.9,"tonal":0.3,"width":0.2})";

SoundFeatures full() {
  SoundFeatures f;
  f.tempo = TempoEstimate{120.0f, Confidence::High};
  f.key = KeyEstimate{{"A", lexicon::Mode::Minor}, Confidence::Medium};
  f.profile = {0.5f, 0.25f, 0.125f, 1500.0f, 0.1f, 6.0f, 0.9f, 0.3f, 0.2f};
  f.guess = classify::Classification{lexicon::Group::Drums, "Kick", Confidence::High,
                                     classify::LabelSource::Audio, std::nullopt};
  f.reason = "Sounds like a kick";
  f.heard = {{"Drum", 0.75f}};
  f.mood_cues = {0.5f, 1.5f};
  f.onsets = {10, 255};
  f.beats = {1};
  f.beats_from = 65535;
  f.chroma = {1.0f, 0.0f};
  f.tone = {0.25f};
  f.style = music_model::Style{{{"house", 0.75f, Confidence::High}}, {}};
  f.ear = {0, 171};
  return f;
}

TEST(SoundFeatures, FullRecordWritesEveryKeyInOrderAndReadsBack) {
  const std::string text = *json::write(full());
  EXPECT_EQ(
      text,
      std::string(R"({"tempo":{"bpm":120.0,"confidence":"high"},)") +
          R"("key":{"key":{"tonic":"A","mode":"minor"},"confidence":"medium"},"profile":)" + kProfile +
          R"(,"guess":{"group":"drums","instrument":"Kick","confidence":"high","source":"audio","matched":null},)"
          R"("reason":"Sounds like a kick","heard":[{"label":"Drum","score":0.75}],"moodCues":[0.5,1.5],)"
          R"("onsets":"0aff","beats":"01","beatsFrom":65535,"chroma":[1.0,0.0],"tone":[0.25],)"
          R"("style":{"genres":[{"label":"house","score":0.75,"confidence":"high"}],"moods":[]},"ear":"00ab"})");
  auto back = json::read_text<SoundFeatures>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full());
}

TEST(SoundFeatures, EmptyListsAndAbsentStyleLeaveTheirOptionalKeysOut) {
  SoundFeatures f;
  EXPECT_EQ(
      *json::write(f),
      R"({"tempo":null,"key":null,"profile":{"low":0.0,"voice":0.0,"high":0.0,"centroidHz":0.0,"noisiness":0.0,)"
      R"("punchDb":0.0,"active":0.0,"tonal":0.0,"width":0.0},"guess":null,"reason":null,"heard":[],)"
      R"("onsets":"","beats":"","beatsFrom":0,"chroma":[]})");
}

TEST(SoundFeatures, ProfileAloneAndShortArraysRead) {
  auto only = json::read_text<SoundFeatures>(std::string(R"({"profile":)") + kProfile + "}");
  ASSERT_TRUE(only) << only.error().text();
  SoundFeatures want;
  want.profile = full().profile;
  EXPECT_EQ(*only, want);

  auto four = json::read_text<SoundFeatures>(std::string("[null,null,") + kProfile + ",null]");
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ(*four, want);

  auto no_width = json::read_text<SoundProfile>("[1,2,3,4,5,6,7,8]");
  ASSERT_TRUE(no_width) << no_width.error().text();
  EXPECT_EQ(no_width->width, 0.0f);
  EXPECT_EQ(no_width->tonal, 8.0f);
  EXPECT_EQ(
      json::read_text<SoundProfile>(
          R"({"low":1,"voice":1,"high":1,"centroidHz":1,"noisiness":1,"punchDb":1,"active":1,"tonal":1})")
          ->width,
      0.0f);
}

TEST(SoundFeatures, HexEnvelopesSkipBadPairsAndIgnoreAnOddLastCharacter) {
  struct Case {
    const char* hex;
    std::vector<std::uint8_t> bytes;
  };
  for (const Case& c : {Case{"0aFF10", {10, 255, 16}}, Case{"abc", {171}}, Case{"zz10", {16}}, Case{"", {}},
                        Case{"\xc3\xa9"
                             "10",
                             {16}}}) {
    SCOPED_TRACE(c.hex);
    auto f = json::read_text<SoundFeatures>(std::string(R"({"profile":)") + kProfile + R"(,"onsets":")" +
                                            c.hex + "\"}");
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->onsets, c.bytes);
  }
}

TEST(SoundFeatures, Refusals) {
  const std::string p = std::string(R"({"profile":)") + kProfile;
  struct Bad {
    std::string text;
    const char* error;
  };
  for (
      const Bad& b : {
          Bad{R"({"tempo":null})", "missing field `profile`"},
          Bad{std::string("[null,null,") + kProfile + "]",
              "invalid length 3, expected struct SoundFeatures with 14 elements"},
          Bad{p + R"(,"onsets":null})", "invalid type: null, expected a string"},
          Bad{p + R"(,"heard":null})", "invalid type: null, expected a sequence"},
          Bad{p + R"(,"chroma":[1,null]})", "invalid type: null, expected f32"},
          Bad{p + R"(,"beatsFrom":65536})", "invalid value: integer `65536`, expected u16"},
          Bad{p + R"(,"tempo":{"bpm":120,"confidence":"Medium"}})",
              "unknown variant `Medium`, expected one of `low`, `medium`, `high`"},
          Bad{p + R"(,"heard":[{"label":"x"}]})", "missing field `score`"},
          Bad{p + R"(,"key":[{"tonic":"C","mode":"major"}]})",
              "invalid length 1, expected struct KeyEstimate with 2 elements"},
          Bad{R"({"profile":{"low":1,"voice":1,"high":1,"centroidHz":1,"noisiness":1,"punchDb":1,"active":1,"width":1}})",
              "missing field `tonal`"},
      }) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<SoundFeatures>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
  // Absent records given as null read as absent.
  auto nulls = json::read_text<SoundFeatures>(p + R"(,"style":null,"guess":null,"reason":null})");
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->style);
}

}  // namespace
}  // namespace quor_core::features
