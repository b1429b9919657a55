// Confidence words and style guesses as the analysis cache and the style feedback spell them.
#include "quor-core/model/music_model.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::music_model {
namespace {

TEST(Confidence, ThreeWordsCaseSensitive) {
  EXPECT_EQ(*json::write(Confidence::Medium), R"("medium")");
  // An enum may also come as a map with one key, the word, whose value is null.
  EXPECT_EQ(*json::read_text<Confidence>(R"({"high":null})"), Confidence::High);
  // Neither a different case nor a longer phrase containing a known word is accepted.
  for (const char* bad : {R"("Low")", R"("very high")"}) {
    auto c = json::read_text<Confidence>(bad);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message.find("expected one of `low`, `medium`, `high`"), std::string::npos);
  }
}

TEST(Style, ReadsObjectsAndArraysOfGuesses) {
  // The genre is an object with an unknown key, `display`, which is skipped; the mood is the array
  // form, its values in table order: label, score, confidence.
  auto s = json::read_text<Style>(
      R"({"genres":[{"label":"ambient","score":1,"confidence":"low","display":"x"}],"moods":[["calm",0.8,"high"]]})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->genres[0], (StyleGuess{"ambient", 1.0f, Confidence::Low}));
  EXPECT_EQ(s->moods[0], (StyleGuess{"calm", 0.8f, Confidence::High}));
  // Writing gives one form whatever was read: the array guess comes out as an object, `display` is
  // gone, the integer score 1 becomes 1.0, and 0.8f keeps its short digits.
  EXPECT_EQ(*json::write(*s), R"({"genres":[{"label":"ambient","score":1.0,"confidence":"low"}],)"
                              R"("moods":[{"label":"calm","score":0.8,"confidence":"high"}]})");
  // Both keys are required, but either list may be empty.
  EXPECT_EQ(*json::read_text<Style>(R"({"genres":[],"moods":[]})"), Style{});

  struct Bad {
    const char* text;
    const char* error;
  };
  // StyleGuess has no defaulted field, so its array form needs all three values. A null score is
  // refused because a plain float can't stand for an absent number.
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
  EXPECT_EQ(guesses.error().message, "invalid type: map, expected a sequence");
}

TEST(ModelFiles, HiddenAndCuesNeedEveryKeyAndNarrowNumbers) {
  // One weight row beside two `b` values still reads, since lengths aren't compared here. Whole
  // numbers are accepted for floats, and the unknown `name` is skipped.
  auto cues = json::read_text<Cues>(R"({"mean":[1],"std":[2],"w":[[0.5]],"b":[0,1],"weight":1,"name":"x"})");
  ASSERT_TRUE(cues) << cues.error().text();
  EXPECT_EQ(*cues, (Cues{{1.0f}, {2.0f}, {{0.5f}}, {0.0f, 1.0f}, 1.0f}));
  // Two layers are checked: the outer result says that the read succeeded, the inner optional that
  // null meant no layer. The `**` below goes through both.
  auto hidden = json::read_text<std::optional<Hidden>>("null");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  EXPECT_EQ(**json::read_text<std::optional<Hidden>>(R"({"w":[],"b":[],"name":"h"})"), Hidden{});

  struct Bad {
    // One signature for readers of different records lets a single table hold the cases for both.
    json::Expected<int> (*read)(const char*);
    const char* text;
    const char* error;
  };
  // The unary `+` turns the captureless lambda into a plain function pointer. Only the error
  // matters to the cases, so success is reported as 0.
  auto cues_read = +[](const char* t) -> json::Expected<int> {
    auto r = json::read_text<Cues>(t);
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  // Reading through optional shows that it lets null in but leaves the checks on a present layer
  // as strict as before, down to a single weight inside a row.
  auto hidden_read = +[](const char* t) -> json::Expected<int> {
    auto r = json::read_text<std::optional<Hidden>>(t);
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  for (const Bad& b : {
           Bad{cues_read, R"({"mean":[],"std":[],"w":[],"b":[]})", "missing field `weight`"},
           Bad{cues_read, R"({"mean":[],"std":[],"w":[],"b":[],"weight":null})",
               "invalid type: null, expected f32"},
           Bad{hidden_read, R"({"w":[[1,"x"]],"b":[]})", "invalid type: string \"x\", expected f32"},
           Bad{hidden_read, R"({"w":[],"b":[],"b":[]})", "duplicate field `b`"},
       }) {
    SCOPED_TRACE(b.text);
    auto r = b.read(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

TEST(ModelFiles, LabelFileTasks) {
  // `mood` comes first as an object with an embedding row, then as an array without one. The later
  // value replaces the whole task instead of merging, so `emb` must end up empty.
  auto labels = json::read_text<Labels>(
      R"({"logit_scale":100,"tasks":{"mood":{"labels":["calm"],"emb":[[0.5,1]]},"genre":[["x"],[],true],"mood":[["later"],[]]}})");
  ASSERT_TRUE(labels) << labels.error().text();
  EXPECT_EQ(labels->logit_scale, 100.0f);
  ASSERT_EQ(labels->tasks.size(), 2u);
  EXPECT_EQ(labels->tasks.at("genre"), (TaskLabels{{"x"}, {}, true}));
  // A task named twice keeps its later value; one without `multi` is not multi.
  EXPECT_EQ(labels->tasks.at("mood"), (TaskLabels{{"later"}, {}, false}));

  struct Bad {
    const char* text;
    const char* error;
  };
  // The length errors name the full number of fields, so TaskLabels reports 3 elements although
  // two would have been enough.
  for (const Bad& b : {
           Bad{R"({"logit_scale":1,"tasks":[]})", "invalid type: sequence, expected a map"},
           Bad{R"({"logit_scale":1,"tasks":{"g":[["a"]]}})",
               "invalid length 1, expected struct TaskLabels with 3 elements"},
           Bad{R"([1])", "invalid length 1, expected struct Labels with 2 elements"},
           Bad{R"({"tasks":{}})", "missing field `logit_scale`"},
       }) {
    SCOPED_TRACE(b.text);
    auto r = json::read_text<Labels>(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

// Builds `count` four-byte numbers followed by `spare` extra bytes; apart from the first number,
// every byte is zero.
std::vector<std::byte> floats_bytes(std::size_t count, std::size_t spare) {
  std::vector<std::byte> bytes(count * 4 + spare, std::byte{0});
  // The first number is 1.0f, little-endian.
  if (count > 0) {
    // With bytes 0 and 1 left at zero, these two complete 0x3f800000. Reading them in the wrong
    // order would not give 1.0f.
    bytes[2] = std::byte{0x80};
    bytes[3] = std::byte{0x3f};
  }
  return bytes;
}

TEST(ModelFiles, MusicFilterbankMustHoldItsExactCount) {
  // Three spare bytes are dropped: 32832 * 4 + 3 is 131331 bytes, which still holds exactly 32832
  // numbers.
  auto fb = music_filterbank(floats_bytes(kFilterbankFloats, 3));
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->size(), 32832u);
  EXPECT_EQ((*fb)[0], 1.0f);
  // One number short, the three spare bytes don't make up for it: 131327 / 4 is 32831, so the
  // count check fails.
  auto short_fb = music_filterbank(floats_bytes(kFilterbankFloats - 1, 3));
  ASSERT_FALSE(short_fb);
  EXPECT_EQ(short_fb.error().text(), "music model filterbank is the wrong size");
}

}  // namespace
}  // namespace quor_core::music_model
