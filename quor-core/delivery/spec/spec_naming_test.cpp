#include "quor-core/delivery/spec/spec_naming.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/delivery/naming.hpp"

namespace quor_core::delivery::spec {
namespace {

TEST(NamingPatternTest, WholeNamesFitAndGiveTheirParts) {
  auto pattern = naming_regex("{title}_{version}_{bpm}_{key}");
  ASSERT_TRUE(pattern) << pattern.error().display();
  EXPECT_TRUE(pattern->matches("Sunrise_Full_120_Am"));
  EXPECT_TRUE(pattern->matches("sunrise_full_96.5_C#minor"));   // letters match in any case
  EXPECT_FALSE(pattern->matches("Sunrise_Full_120_Am_extra"));  // the whole name must fit
  EXPECT_FALSE(pattern->matches("Sunrise_Full_1200_Am"));
  const auto parts = pattern->match("Dawn Chorus_Inst_120_F#m");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->title, "Dawn Chorus");
  EXPECT_EQ(parts->version, "Inst");
  EXPECT_EQ(parts->bpm, "120");
  EXPECT_EQ(parts->key, "F#m");
  EXPECT_EQ(parts->isrc, std::nullopt);  // no such placeholder

  // Text outside braces is literal, characters the expression engine treats specially included.
  auto literal = naming_regex("{n}. ({title}) [{isrc}]");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->matches("01. (Song) [GB-ABC-24-00001]"));
  EXPECT_FALSE(literal->matches("01x (Song) [GB-ABC-24-00001]"));
  EXPECT_FALSE(literal->matches("01. Song GBABC2400001"));

  // A placeholder is looked up lower-cased; {any} stands for anything, nothing included.
  auto any = naming_regex("{TITLE}{any}");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->match("x")->title, "x");
}

TEST(NamingPatternTest, PatternsThatDoNotCompileSayWhy) {
  struct Case {
    const char* pattern;
    const char* sentence;
  };
  const Case cases[] = {
      {"  ", "The naming pattern is empty."},
      {"{title", "A { in the naming pattern has no closing }."},
      {"{title}_{mood}",
       "The naming pattern uses {mood}, which Zelv doesn't know. Use title, version, bpm, key, n, "
       "isrc or any."},
      {"{title}}", "A } in the naming pattern has no opening {."},
      {"{title}_{title}", "The naming pattern couldn't be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto pattern = naming_regex(c.pattern);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().display(), c.sentence);
    EXPECT_FALSE(naming_regex_init(c.pattern));  // a check compiles nothing and drops the reason
  }
  EXPECT_TRUE(naming_regex_init("{title}"));
}

}  // namespace
}  // namespace quor_core::delivery::spec
