/*
 * Pins the JSON line of a choice record: its exact keys, their order and number forms, the way
 * back, and the texts that must be refused.
 */
#include "quor-core/cutdown/learn.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::learn {
namespace {

TEST(ChoiceRecordJson, LineRoundTripAndWhatIsNoRecord) {
  const ChoiceRecord r{1717171717, 30, {"a|b", "c"}, "c", 1, true};
  auto line = json::write(r);
  ASSERT_TRUE(line);
  EXPECT_EQ(
      *line,
      R"({"atUnix":1717171717,"length":30.0,"offered":["a|b","c"],"chosen":"c","rank":1,"nudged":true})");
  EXPECT_EQ(json::read_text<ChoiceRecord>(*line).value(), r);

  // A negative time, a whole number as length and an empty offer are all valid.
  auto early = json::read_text<ChoiceRecord>(
      R"({"atUnix":-5,"length":15,"offered":[],"chosen":"","rank":0,"nudged":false})");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->at_unix, -5);

  // The first four texts each break one thing: a missing key, a negative rank, a fractional time,
  // a null length.
  for (const char* text : {
           R"({"atUnix":1,"length":15,"offered":[],"chosen":"","rank":0})",
           R"({"atUnix":1,"length":15,"offered":[],"chosen":"","rank":-1,"nudged":false})",
           R"({"atUnix":1.5,"length":15,"offered":[],"chosen":"","rank":0,"nudged":false})",
           R"({"atUnix":1,"length":null,"offered":[],"chosen":"","rank":0,"nudged":false})",
           "",
           "some other text",
       })
    EXPECT_FALSE(json::read_text<ChoiceRecord>(text)) << text;
}

}  // namespace
}  // namespace quor_core::cutdown::learn
