/*
 * Checks the exact JSON text of the build and conversion messages, since the window reads these
 * tags and keys.
 */
#include "app/session/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app {
namespace {

using testing::sent;

TEST(ProgressMessages, BuildAndConversionWriteTheirTagAndKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  // Includes a total of zero, which must still be written, and a kind with no fields, which leaves
  // the tag alone.
  const Case cases[] = {
      {sent(BuildEvent{progress::Started{0}}), R"({"type":"started","total":0})"},
      {sent(BuildEvent{progress::FileDone{1, 4, "Bass.wav"}}),
       R"({"type":"file","done":1,"total":4,"name":"Bass.wav"})"},
      {sent(BuildEvent{progress::Finishing{}}), R"({"type":"finishing"})"},
      {sent(ConvertProgress{ConvertFile{3, 10, "a.wav"}}),
       R"({"type":"file","done":3,"total":10,"name":"a.wav"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace quor_app
