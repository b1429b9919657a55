#include "quor-core/text.hpp"

#include <gtest/gtest.h>

namespace quor_core::text {
namespace {

TEST(Utf8, ValidityAndLossyConversion) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
      {"a\xC3", false, "a\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "A",
       false,
       "\uFFFD"
       "A"},                                                    // maximal subpart is one replacement
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong lead is never valid
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xFF\xFE", false, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace quor_core::text
