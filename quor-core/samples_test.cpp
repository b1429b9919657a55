// Sample classes and sample items as the sample cache, the scan messages and requests spell them.
#include "quor-core/samples.hpp"

#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

using ClassMap = std::unordered_map<std::string, SampleClass>;

TEST(SampleClass, NamesRoundTripAndOtherSpellingsAreRefused) {
  const char* names[] = {"kick", "snare",     "hat", "clap", "bass808",
                         "perc", "vocalChop", "fx",  "loop", "other"};
  // The table is indexed by the enum's numeric value, 0 to 9, so reordering the classes or
  // inserting one means changing the table as well.
  for (int i = 0; i < 10; ++i) {
    const auto c = static_cast<SampleClass>(i);
    EXPECT_EQ(*json::write(c), std::string("\"") + names[i] + "\"");
    EXPECT_EQ(*json::read_text<SampleClass>(*json::write(c)), c);
  }
  // Names are case-sensitive, and the message lists the accepted spellings in enum order.
  auto kick = json::read_text<SampleClass>(R"("Kick")");
  ASSERT_FALSE(kick);
  EXPECT_EQ(kick.error().message,
            "unknown variant `Kick`, expected one of `kick`, `snare`, `hat`, `clap`, `bass808`, `perc`, "
            "`vocalChop`, `fx`, `loop`, `other`");
  // A class may also be an object with its name as the single key, but the value under that key
  // must be null.
  EXPECT_EQ(*json::read_text<SampleClass>(R"({"kick":null})"), SampleClass::Kick);
  EXPECT_FALSE(json::read_text<SampleClass>(R"({"kick":1})"));
}

TEST(SampleClass, ClassMapFromAValue) {
  // The map is read from an already parsed value rather than from text, with both spellings of a
  // class in one map.
  auto m = json::read_value<ClassMap>(*json::parse_value(R"({"a.wav":"kick","b.wav":{"snare":null}})"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (ClassMap{{"a.wav", SampleClass::Kick}, {"b.wav", SampleClass::Snare}}));
  struct Bad {
    const char* text;
    const char* error;
  };
  // Messages are compared whole here, one for each way the shape can be wrong: no key, a number, a
  // non-null payload, and a list in place of the map.
  for (const Bad& b : {Bad{R"({"a":{}})", "invalid value: map, expected map with a single key"},
                       Bad{R"({"a":1})", "invalid type: integer `1`, expected string or map"},
                       Bad{R"({"a":{"kick":true}})", "invalid type: boolean `true`, expected unit"},
                       Bad{R"([])", "invalid type: sequence, expected a map"}}) {
    SCOPED_TRACE(b.text);
    auto r = json::read_value<ClassMap>(*json::parse_value(b.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

}  // namespace
}  // namespace quor_core::samples
