// Confidence words and style guesses as the analysis cache and the style feedback spell them.
#include "quor-core/music_model.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::music_model {
namespace {

TEST(Confidence, ThreeWordsCaseSensitive) {
  EXPECT_EQ(*json::write(Confidence::Medium), R"("medium")");
  // An object with the word as its single key and null as its value reads like the plain string.
  EXPECT_EQ(*json::read_text<Confidence>(R"({"high":null})"), Confidence::High);
  // One word differs from a valid one in case alone, the other contains a valid one: the match is
  // exact and covers the whole word.
  for (const char* bad : {R"("Low")", R"("very high")"}) {
    auto c = json::read_text<Confidence>(bad);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message.find("expected one of `low`, `medium`, `high`"), std::string::npos);
  }
}

TEST(Style, ReadsObjectsAndArraysOfGuesses) {
  // The genre is an object with an unknown field, display, which is ignored; the mood is an array
  // whose elements fill label, score and confidence in turn.
  auto s = json::read_text<Style>(
      R"({"genres":[{"label":"ambient","score":1,"confidence":"low","display":"x"}],"moods":[["calm",0.8,"high"]]})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->genres[0], (StyleGuess{"ambient", 1.0f, Confidence::Low}));
  EXPECT_EQ(s->moods[0], (StyleGuess{"calm", 0.8f, Confidence::High}));
  // Writing uses the object form for both guesses: the array gains its field names, display is
  // gone and the integer score 1 becomes 1.0.
  EXPECT_EQ(*json::write(*s), R"({"genres":[{"label":"ambient","score":1.0,"confidence":"low"}],)"
                              R"("moods":[{"label":"calm","score":0.8,"confidence":"high"}]})");
  EXPECT_EQ(*json::read_text<Style>(R"({"genres":[],"moods":[]})"), Style{});

  struct Bad {
    const char* text;
    const char* error;
  };
  // Both lists must be present even when they would be empty, and an array guess needs all three
  // elements, so two are refused rather than filled up with the default confidence.
  for (const Bad& b :
       {Bad{R"({"genres":[]})", "missing field `moods`"}, Bad{R"({"moods":[]})", "missing field `genres`"},
        Bad{R"({"genres":[{"label":"a","score":null,"confidence":"low"}],"moods":[]})",
            "invalid type: null, expected f32"},
        Bad{R"({"genres":[["ambient",0.8]],"moods":[]})",
            "invalid length 2, expected struct StyleGuess with 3 elements"},
        Bad{R"({"genres":[{"score":1,"confidence":"low"}],"moods":[]})", "missing field `label`"}}) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<Style>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
  // The feedback command's guesses arrive parsed; an object in place of the list is refused.
  auto guesses = json::read_value<std::vector<StyleGuess>>(*json::parse_value(R"({"label":"a"})"));
  ASSERT_FALSE(guesses);
  // The object is refused as a whole, before its missing score and confidence matter.
  EXPECT_EQ(guesses.error().message, "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace quor_core::music_model
