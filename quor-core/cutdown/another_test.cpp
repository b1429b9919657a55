/*
 * Checks how ask kinds and edit ids are read from JSON: which forms are accepted, which are
 * refused and in what words. Every case runs its text through `parsed` and then
 * `json::read_value`, so the text itself must be valid JSON and the refusals seen come from the
 * typed reading.
 */
#include "quor-core/cutdown/another.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::another {
namespace {

using ::testing::HasSubstr;

// `value()` throws when the text doesn't parse, so a typo in a test's JSON can't pass for an
// expected refusal.
json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

TEST(AskKindJson, NamesAndTheirRefusals) {
  struct Case {
    const char* text;
    int kind;  // -1: refused
    const char* error;
  };
  // A kind may be a bare name or a map with that one key and null as its value; `{"start":true}`
  // has a known key and still fails, on its value.
  const Case cases[] = {
      {R"("any")", 0, ""},
      {R"("fewerJoins")", 3, ""},
      {R"({"start":null})", 1, ""},
      {R"({"ending":null})", 2, ""},
      {R"({"start":true})", -1, "expected unit"},
      {R"("FewerJoins")", -1,
       "unknown variant `FewerJoins`, expected one of `any`, `start`, `ending`, `fewerJoins`"},
      {R"(2)", -1, "expected string or map"},
      {R"({"any":null,"start":null})", -1, "map with a single key"},
  };
  for (const Case& c : cases) {
    auto r = json::read_value<AskKind>(parsed(c.text));
    if (c.kind >= 0) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(static_cast<int>(*r), c.kind) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
  }
}

TEST(EditIdJson, ObjectArrayAndListForms) {
  // The unknown key `x` is passed over, not refused.
  auto object = json::read_value<EditId>(parsed(R"({"segments":[[0,8],[16,24]],"endKind":"fade","x":1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (EditId{{{0, 8}, {16, 24}}, "fade"}));
  auto no_end = json::read_value<EditId>(parsed(R"({"segments":[]})"));
  ASSERT_TRUE(no_end);
  EXPECT_EQ(no_end->end_kind, "");
  auto array = json::read_value<EditId>(parsed(R"([[[0,4]],"natural"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (EditId{{{0, 4}}, "natural"}));

  // `endKind` may be left out, as above, but an explicit null is refused.
  EXPECT_THAT(json::read_value<EditId>(parsed(R"({"segments":[],"endKind":null})")).error().message,
              HasSubstr("invalid type: null"));
  EXPECT_EQ(json::read_value<EditId>(parsed(R"({"endKind":"x"})")).error().message,
            "missing field `segments`");
  EXPECT_THAT(json::read_value<EditId>(parsed(R"({"segments":[[0,-4]]})")).error().message,
              HasSubstr("invalid value"));

  auto empty = json::read_value<std::vector<EditId>>(parsed("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_THAT(json::read_value<std::vector<EditId>>(parsed("null")).error().message,
              HasSubstr("expected a sequence"));
  // The second item has no `segments`, and one bad item fails the whole list.
  EXPECT_FALSE(json::read_value<std::vector<EditId>>(parsed(R"([{"segments":[]},{"endKind":""}])")));
}

}  // namespace
}  // namespace quor_core::cutdown::another
