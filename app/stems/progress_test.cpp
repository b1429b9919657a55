/*
 * Compares the exact text sent for one event of each stems kind, so a renamed tag or a reordered
 * key fails here.
 */
#include "app/stems/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app {
namespace {

using testing::sent;

TEST(ProgressMessages, StemsWriteTheirTagAndKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  // `Counted` is tagged "zipping", unlike its type name. `Finishing` has no fields, so the tag is
  // its whole object.
  const Case cases[] = {
      {sent(StemsEvent{progress::Started{6}}), R"({"type":"started","total":6})"},
      {sent(StemsEvent{progress::FileDone{6, 6, "Vox.wav"}}),
       R"({"type":"file","done":6,"total":6,"name":"Vox.wav"})"},
      {sent(StemsEvent{progress::Finishing{}}), R"({"type":"finishing"})"},
      {sent(StemsEvent{progress::Counted{3, 6}}), R"({"type":"zipping","done":3,"total":6})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace quor_app
