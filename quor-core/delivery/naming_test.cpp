// Naming patterns: the refusals, from the left, and what a compiled pattern matches.
#include "quor-core/delivery/naming.hpp"

#include <gtest/gtest.h>

namespace quor_core::delivery::spec {
namespace {

// Gives the refusal's text, or "(compiled)" for an accepted pattern, so that one table can hold
// both kinds of case.
std::string refusal(std::string_view pattern) {
  auto r = naming_regex(pattern);
  return r ? std::string("(compiled)") : r.error().display();
}

TEST(NamingPattern, Refusals) {
  const std::string unknown_tail = ", which Zelv doesn't know. Use title, version, bpm, key, n, isrc or any.";
  struct Case {
    std::string_view pattern;
    std::string expected;
  };
  // An unknown field is quoted in lower case ({Name} as {name}) with its inner spaces kept, so {
  // title } is unknown too. Repeating {title} is refused, while {n} may appear twice.
  const Case cases[] = {
      {"", "The naming pattern is empty."},
      {"   ", "The naming pattern is empty."},
      {"{title", "A { in the naming pattern has no closing }."},
      {"{title}}", "A } in the naming pattern has no opening {."},
      {"title}", "A } in the naming pattern has no opening {."},
      {"{Name}", "The naming pattern uses {name}" + unknown_tail},
      {"{ title }", "The naming pattern uses { title }" + unknown_tail},
      {"{title}-{title}", "The naming pattern couldn't be read."},
      {"{n}_{n}", "(compiled)"},
      {"{any}{title}", "(compiled)"},
      {"{bpm}{", "A { in the naming pattern has no closing }."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.pattern), c.expected) << c.pattern;
}

TEST(NamingPattern, MatchesWholeNamesCaseInsensitively) {
  // Field names are folded before compiling, so both spellings must give the very same expression.
  EXPECT_EQ(naming_regex("{TITLE}_{BPM}")->expression(), naming_regex("{title}_{bpm}")->expression());
  auto key = *naming_regex("{title}_{key}_{bpm}");
  auto parts = key.match("Sunrise_f#m_120");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->title, "Sunrise");
  EXPECT_EQ(parts->key, "f#m");
  EXPECT_EQ(parts->bpm, "120");
  // H is not accepted as a key, so the whole name fails; no shorter part of it is tried.
  EXPECT_FALSE(key.matches("Sunrise_H_120"));
  auto version = *naming_regex("{title}_{version}");
  // The title takes as much as it can: of the two underscores, the last one divides title from
  // version.
  auto v = version.match("Sunrise_Main_Mix");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "Sunrise_Main");
  EXPECT_EQ(v->version, "Mix");
  auto numbered = *naming_regex("{n}. {title}");
  EXPECT_TRUE(numbered.matches("01. Song"));
  EXPECT_FALSE(numbered.matches("01x Song"));  // the dot is literal
  EXPECT_FALSE(numbered.matches("x01. Song"));
  EXPECT_TRUE(naming_regex("{isrc}")->matches("gb-abc-26-00001"));
  // Spaces around the fields belong to the pattern: " {title} " needs them in the name, so "a"
  // alone doesn't match.
  EXPECT_TRUE(naming_regex(" {title} ")->matches(" a "));
  EXPECT_FALSE(naming_regex(" {title} ")->matches("a"));
}

}  // namespace
}  // namespace quor_core::delivery::spec
