/*
 * Pins the exact JSON text of the progress messages, key order included, and checks that the
 * sender functions put that text on a channel or cope with a channel nobody listens to.
 */
#include "app/metadata/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app::tags {
namespace {

using quor_app::testing::RecordingReply;
using quor_app::testing::sent;

TEST(ProgressMessages, MetadataWritesItsKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {sent(ApplyProgress{1, 3, "Song.flac"}), R"({"done":1,"total":3,"name":"Song.flac"})"},
      {sent(LearnProgress{Listening{0, 40}}), R"({"kind":"listening","done":0,"total":40})"},
      {sent(LearnProgress{Learning{7, 40}}), R"({"kind":"learning","done":7,"total":40})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ProgressMessages, ThinSendersUseTheirFamilysForm) {
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 7);
  report_meta_progress(events, {2, 2, "b.mp3"});
  // Stops the test when nothing arrived, because the next line indexes the first message.
  ASSERT_EQ(reply->messages.size(), 1u);
  EXPECT_EQ(reply->messages[0].second, R"({"done":2,"total":2,"name":"b.mp3"})");
  // Nobody listening: the senders that report their outcome say so, the rest stay quiet.
  EXPECT_FALSE(send_meta_progress(Channel(), {0, 0, ""}));
  // This sender returns nothing to check, so the line passes as long as the call comes back.
  send_learn_progress(Channel(), LearnProgress{Learning{}});
}

}  // namespace
}  // namespace quor_app::tags
