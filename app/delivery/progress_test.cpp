/*
 * Compares four progress messages with their exact JSON text, and checks that sending to a channel
 * nobody listens on returns quietly.
 */
#include "app/delivery/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app::delivery {
namespace {

using quor_app::testing::sent;

TEST(ProgressMessages, DeliveryWritesItsTagAndKeysInOrder) {
  using quor_core::delivery::CheckProgress;
  using quor_core::delivery::ReadingProgress;
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {sent(FixEvent{progress::FileDone{1, 2, "Mix.wav"}}),
       R"({"type":"file","done":1,"total":2,"name":"Mix.wav"})"},
      {sent(FixEvent{Checking{}}), R"({"type":"checking"})"},
      {sent(FixEvent{Receipt{}}), R"({"type":"receipt"})"},
      {sent(CheckProgress{ReadingProgress{8, 20}}), R"({"type":"reading","done":8,"total":20})"},
  };
  // Whole strings are compared, so a renamed or reordered key fails.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// There is no result to inspect: the test passes when the call returns without throwing.
TEST(ProgressMessages, ASendFailureIsDropped) {
  // Nobody listening: the fix's sender stays quiet.
  send_fix_progress(Channel(), FixEvent{Checking{}});  // no throw, no answer
}

}  // namespace
}  // namespace quor_app::delivery
