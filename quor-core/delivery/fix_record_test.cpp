/*
 * Pins the JSON form of a FixRecord: the exact compact text, a round trip through both the compact
 * and the pretty layout, and what the reader accepts or refuses.
 */
#include "quor-core/delivery/fix_record.hpp"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {
namespace {

using ::testing::HasSubstr;

TEST(FixRecordJson, WritesEveryKeyInReceiptOrderAndReadsBack) {
  // Empty lists are still written, as `[]`, so the text compared below shows all four keys.
  const FixRecord empty{"/deliveries/Song", {}, {}, {}};
  auto text = json::write(empty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"from":"/deliveries/Song","changes":[],"leftToYou":[],"coming":[]})");
  EXPECT_EQ(json::read_text<FixRecord>(*text).value(), empty);

  const FixRecord full{"/d", {"Converted to 48 kHz"}, {"Add the ISRC"}, {"Instrumental"}};
  auto pretty = json::write(full, json::Layout::Pretty);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(json::read_text<FixRecord>(*pretty).value(), full);
}

TEST(FixRecordJson, ReadingRules) {
  // "coming" may be missing; the other three keys are required; null is no list.
  auto no_coming = json::read_text<FixRecord>(R"({"from":"/d","changes":["a"],"leftToYou":[]})");
  ASSERT_TRUE(no_coming);
  EXPECT_TRUE(no_coming->coming.empty());

  struct Case {
    const char* text;
    const char* error;
  };
  // Each text breaks a single rule, and only a part of the message is matched, so the wording
  // around it can change without failing the test.
  const Case cases[] = {
      {R"({"from":"/d","changes":[]})", "missing field `leftToYou`"},
      {R"({"changes":[],"leftToYou":[]})", "missing field `from`"},
      {R"({"from":null,"changes":[],"leftToYou":[]})", "invalid type"},
      {R"({"from":"/d","changes":[],"leftToYou":[],"coming":null})", "invalid type"},
      {R"({"from":"/d","from":"/e","changes":[],"leftToYou":[]})", "duplicate field `from`"},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<FixRecord>(c.text);
    // Stops at the first text that is wrongly accepted, because the next line needs an error to
    // look at.
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
  }

  // Unknown keys are skipped with their values; null where a receipt holds the record is none.
  auto extra = json::read_text<FixRecord>(R"({"x":{"y":[1]},"from":"/d","changes":[],"leftToYou":[]})");
  EXPECT_TRUE(extra);
  // Reading succeeds and yields an empty optional, unlike the null field values above, which are
  // errors.
  auto none = json::read_text<std::optional<FixRecord>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace quor_core::delivery::fix
