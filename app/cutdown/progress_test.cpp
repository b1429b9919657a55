/*
 * Pins the exact text of the progress messages, tag and key order included, and the result of a
 * send that can't succeed.
 */
#include "app/cutdown/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/test_reply.hpp"

namespace quor_app::cutdowns {
namespace {

using quor_app::testing::sent;

TEST(ProgressMessages, CutdownsWriteTheirTagAndKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  // Whole strings are compared, so a reordered key fails as surely as a wrong value. NaN has no
  // JSON number, hence the null.
  const Case cases[] = {
      {sent(CutdownEvent{Measuring{}}), R"({"type":"measuring"})"},
      {sent(CutdownEvent{Rendering{30.5, 0, 3}}), R"({"type":"rendering","length":30.5,"done":0,"total":3})"},
      {sent(CutdownEvent{Rendering{std::numeric_limits<double>::quiet_NaN(), 1, 3}}),
       R"({"type":"rendering","length":null,"done":1,"total":3})"},
      {sent(CutdownEvent{progress::Counted{2, 3}}), R"({"type":"writing","done":2,"total":3})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ProgressMessages, ASendFailureIsDroppedAndReported) {
  // A default-made Channel makes the send come back false, which callers are free to ignore.
  EXPECT_FALSE(send_cutdown_progress(Channel(), CutdownEvent{Measuring{}}));
}

}  // namespace
}  // namespace quor_app::cutdowns
