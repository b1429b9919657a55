/*
 * Pins the exact JSON text of batch and check progress messages, and what a sender answers when
 * nobody listens. Messages go through a RecordingReply that keeps the channel number and the text,
 * so whole strings are compared and a change in key order fails a test.
 */
#include "app/studio/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::studio {
namespace {

using quor_app::testing::RecordingReply;
using quor_app::testing::sent;

TEST(ProgressMessages, BatchWritesItsTagAndKeysInOrder) {
  using quor_core::delivery::CheckProgress;
  using quor_core::delivery::NullTestProgress;
  using quor_core::delivery::ReadingProgress;
  struct Case {
    std::string text, expected;
  };
  quor_core::delivery::batch::BatchItem item;
  item.name = "Episode 1";
  // The item's JSON comes from the core's own writer, so the "done" case checks the wrapping
  // around the item and not the item's own keys.
  const std::string item_json = *quor_core::json::write(item);
  const Case cases[] = {
      {sent(BatchEvent{DeliveryStarted{0, 2, "Episode 1"}}),
       R"({"type":"delivery","index":0,"total":2,"name":"Episode 1"})"},
      {sent(BatchEvent{CheckStep{CheckProgress{ReadingProgress{8, 20}}}}),
       R"({"type":"check","event":{"type":"reading","done":8,"total":20}})"},
      {sent(BatchEvent{CheckStep{CheckProgress{NullTestProgress{"Song", 0, 2}}}}),
       R"({"type":"check","event":{"type":"nullTest","track":"Song","done":0,"total":2}})"},
      {sent(BatchEvent{DeliveryDone{1, item}}), R"({"type":"done","index":1,"item":)" + item_json + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ProgressMessages, ASendFailureIsReported) {
  // Nobody listening: the check's sender says so.
  EXPECT_FALSE(send_check_event(Channel(), BatchEvent{DeliveryDone{}}));
}

TEST(ProgressMessages, ThinSendersUseTheirFamilysForm) {
  auto reply = std::make_shared<RecordingReply>();
  // Channel 7 differs from the 4 that sent() uses, so the last check shows that the number given
  // here is passed on.
  const Channel events(reply, 7);
  send_check_progress(events, quor_core::delivery::ReadingProgress{1, 1});
  ASSERT_EQ(reply->messages.size(), 1u);
  EXPECT_EQ(reply->messages[0].second, R"({"type":"check","event":{"type":"reading","done":1,"total":1}})");
  EXPECT_EQ(reply->messages[0].first, 7u);
}

}  // namespace
}  // namespace quor_app::studio
