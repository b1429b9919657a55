/*
 * Checks that the heard-edit records can be read from the JSON of a made cutdown, and pins which
 * nulls, omissions and array forms they accept. The first test goes through the real writer, so a
 * renamed key on either side shows up here; the second feeds short texts by hand.
 */
#include "quor-core/cutdown/notes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/cutdown/render.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::notes {
namespace {

using ::testing::HasSubstr;

json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

TEST(HeardMarksJson, ReadTheObjectsOfAMadeCutdown) {
  // What the interface sends back is what it was shown: a made cutdown's snake-case objects.
  render::Made made;
  Candidate c;
  c.segments = {{0, 4}, {12, 16}};
  c.end_kind = "button";
  c.carry = {Carry{}};
  c.button = 15.5;
  made.candidate = c;
  render::Join j;
  j.edit_at = 8.25;
  made.joins = {j};
  // Only the first value, 12.0, is expected back below; the others show that keys unknown to
  // `HeardHit` are passed over.
  made.final_hit = FinalHit{12.0, 11.0, true, 0.5, true, 1.0};
  // Written to text and parsed again, so the records are read from a plain JSON value and not from
  // the structs.
  const json::Value shown = json::parse_value(json::write(made).value()).value();

  auto edit = json::read_value<std::optional<HeardEdit>>(*shown.find("candidate"));
  ASSERT_TRUE(edit);
  EXPECT_EQ(*edit, (HeardEdit{{{0, 4}, {12, 16}}, "button"}));
  auto joins = json::read_value<std::vector<HeardJoin>>(*shown.find("joins"));
  ASSERT_TRUE(joins);
  EXPECT_EQ(*joins, std::vector<HeardJoin>{HeardJoin{8.25}});
  auto hit = json::read_value<std::optional<HeardHit>>(*shown.find("final_hit"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, HeardHit{12.0});
}

TEST(HeardMarksJson, NullsAndRefusals) {
  struct Hit {
    const char* text;
    std::optional<HeardHit> want;
  };
  const Hit hits[] = {
      {"null", std::nullopt}, {R"({"at":null})", HeardHit{}},
      {R"({})", HeardHit{}},  {R"({"at":12})", HeardHit{12.0}},
      {"[]", HeardHit{}},     {"[3.5]", HeardHit{3.5}},
  };
  for (const Hit& h : hits) {
    auto r = json::read_value<std::optional<HeardHit>>(parsed(h.text));
    ASSERT_TRUE(r) << h.text;
    EXPECT_EQ(*r, h.want) << h.text;
  }
  // More elements than the record has fields is an error, and a string is never taken for a hit.
  EXPECT_FALSE(json::read_value<std::optional<HeardHit>>(parsed("[1,2]")));
  EXPECT_FALSE(json::read_value<std::optional<HeardHit>>(parsed(R"("12")")));

  auto none = json::read_value<std::optional<HeardEdit>>(parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto bare = json::read_value<std::optional<HeardEdit>>(parsed(R"({"segments":[[0,4],[12,16]]})"));
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->end_kind, "");
  EXPECT_EQ(json::read_value<std::optional<HeardEdit>>(parsed(R"({"end_kind":"fade"})")).error().message,
            "missing field `segments`");
  // The outer array stands for the record and its first element is the segment list, here with one
  // segment. The end kind may be left off, but the segments may not, so [] is refused below.
  EXPECT_TRUE(json::read_value<std::optional<HeardEdit>>(parsed(R"([[[0,4]]])")));
  EXPECT_FALSE(json::read_value<std::optional<HeardEdit>>(parsed("[]")));
  EXPECT_FALSE(json::read_value<std::optional<HeardEdit>>(parsed(R"([[],"a","b"])")));

  EXPECT_THAT(json::read_value<std::vector<HeardJoin>>(parsed(R"([{"edit_at":null}])")).error().message,
              HasSubstr("invalid type: null"));
  EXPECT_EQ(json::read_value<std::vector<HeardJoin>>(parsed(R"([{"at":1}])")).error().message,
            "missing field `edit_at`");
  // Each inner array is one join in positional form, so this is two joins and not one join with
  // two values.
  auto array = json::read_value<std::vector<HeardJoin>>(parsed("[[4],[5.5]]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size(), 2u);
  EXPECT_FALSE(json::read_value<std::vector<HeardJoin>>(parsed("[[4,5]]")));
  EXPECT_FALSE(json::read_value<std::vector<HeardJoin>>(parsed("null")));
}

}  // namespace
}  // namespace quor_core::cutdown::notes
