/*
 * Pins the JSON form of a Fingerprint: compact and pretty output, null for an absent one, and the
 * exact words of each refusal.
 */
#include "quor-core/delivery/receipts/batch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::batch {
namespace {

TEST(Fingerprint, ReadsAndWritesItsThreeValues) {
  auto f = json::read_text<Fingerprint>(R"({"files":0,"bytes":0,"newest":0})");
  ASSERT_TRUE(f);
  EXPECT_EQ(*json::write(*f), R"({"files":0,"bytes":0,"newest":0})");
  // A negative time is kept because `newest` is signed; the same -1 is refused for `files` below.
  EXPECT_EQ(*json::write(Fingerprint{3, 4, -1}, json::Layout::Pretty),
            "{\n  \"files\": 3,\n  \"bytes\": 4,\n  \"newest\": -1\n}");
  EXPECT_EQ(*json::read_text<std::optional<Fingerprint>>("null"), std::nullopt);
  struct Case {
    std::string_view text, error;
  };
  // In turn: a missing key, a negative for an unsigned count, a fraction for an integer, and an
  // array one value short.
  const Case bad[] = {
      {R"({"files":1,"bytes":2})", "missing field `newest`"},
      {R"({"files":-1,"bytes":2,"newest":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"files":1,"bytes":2,"newest":0.5})", "invalid type: floating point `0.5`, expected i64"},
      {R"([1,2])", "invalid length 2, expected struct Fingerprint with 3 elements"},
  };
  for (const Case& c : bad) {
    auto r = json::read_text<Fingerprint>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace quor_core::delivery::batch
