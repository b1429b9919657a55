// Maps of JSON values kept as they are.
#include "quor-core/model/value_map.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::model {
namespace {

// Puts the map inside a record, so the tests also reach it through the record's reading and not
// just through ValueMapForm.
struct Holder {
  ValueMap clean;
};
// The field is defaulted, so {} reads as a holder with an empty map.
const json::Table& json_table(const Holder*) {
  // clang-format off
  static const json::Record<Holder> t = json::record<Holder>("Holder")
      .field<&Holder::clean>("clean").defaulted();
  // clang-format on
  return t;
}

std::string written(const ValueMap& m) {
  json::Writer w;
  ValueMapForm::write(m, w);
  return w.text();
}

TEST(ValueMap, KeepsEachValueAsItIs) {
  const auto m = value_map_from_text(
      R"({"b": {"z": 1, "a": [true, null, "x"]}, "a": -2.5, "c": 3, "d": 1e2, "e": {}, "f": "é/"})");
  ASSERT_TRUE(m) << m.error().text();
  // Keys come back sorted at both levels and 1e2 comes back as 100.0: the values are kept, not
  // their order or spelling.
  EXPECT_EQ(written(*m), R"({"a":-2.5,"b":{"a":[true,null,"x"],"z":1},"c":3,"d":100.0,"e":{},"f":"é/"})");
  // A value read from a parsed value is the same map.
  const auto v = value_map_from_value(*json::parse_value(written(*m)));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, *m);
  EXPECT_TRUE(value_map_from_text("{}")->empty());
}

TEST(ValueMap, LaterKeyWinsAtEveryLevel) {
  // The later k replaces the number 1 as a whole, and within it x:2 beats x:1.
  EXPECT_EQ(written(*value_map_from_text(R"({"k": 1, "k": {"x": 1, "x": 2}})")), R"({"k":{"x":2}})");
  // Buffered content keeps repeats as read; a stored value holds only the later one.
  const auto content = json::parse_content(R"({"clean": {"k": 1, "k": {"y": 0, "x": 1, "x": 2}}})");
  ASSERT_TRUE(content);
  // Here the map is read from buffered content, where settle has to drop x:1 and move x before y.
  const auto h = json::read_content<Holder>(*content);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(written(h->clean), R"({"k":{"x":2,"y":0}})");
}

TEST(ValueMap, AnythingButAnObjectFails) {
  // The column tells how far reading got: an array fails on the peek, before anything is consumed,
  // hence column 0, while null is read through first, hence column 4.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {R"("x")", R"(invalid type: string "x", expected a map at line 1 column 3)"},
      {R"({"a": 1} x)", "trailing characters at line 1 column 10"},
      {R"({"a": })", "expected value at line 1 column 7"},
  };
  for (const Case& c : cases) {
    const auto m = value_map_from_text(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().text(), c.error) << c.text;
  }
  // A parsed value has no place in a text, so this error ends without line and column.
  EXPECT_EQ(value_map_from_value(*json::parse_value("[1]")).error().text(),
            "invalid type: sequence, expected a map");
  // Column 11 is the 5 itself, counting the opening brace as 1.
  EXPECT_EQ(json::read_text<Holder>(R"({"clean": 5})").error().text(),
            "invalid type: integer `5`, expected a map at line 1 column 11");
  EXPECT_TRUE(json::read_text<Holder>("{}")->clean.empty());
}

}  // namespace
}  // namespace quor_core::model
