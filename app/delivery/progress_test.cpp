#include "app/delivery/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app::delivery {
namespace {

using quor_app::testing::sent;

TEST(ProgressMessages, DeliveryWritesItsTagAndKeysInOrder) {
  using quor_core::delivery::CheckProgress;
  using quor_core::delivery::NullTestProgress;
  using quor_core::delivery::ReadingProgress;
  struct Case {
    std::string text, expected;
  };
  quor_core::delivery::batch::BatchItem item;
  item.name = "Episode 1";
  const std::string item_json = *quor_core::json::write(item);
  const Case cases[] = {
      {sent(FixEvent{progress::FileDone{1, 2, "Mix.wav"}}),
       R"({"type":"file","done":1,"total":2,"name":"Mix.wav"})"},
      {sent(FixEvent{Checking{}}), R"({"type":"checking"})"},
      {sent(FixEvent{Receipt{}}), R"({"type":"receipt"})"},
      {sent(CheckProgress{ReadingProgress{8, 20}}), R"({"type":"reading","done":8,"total":20})"},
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

TEST(ProgressMessages, ASendFailureIsDroppedAndReported) {
  // Nobody listening: the check's sender says so, the fix's stays quiet.
  EXPECT_FALSE(send_check_event(Channel(), BatchEvent{DeliveryDone{}}));
  send_fix_progress(Channel(), FixEvent{Checking{}});  // no throw, no answer
}

}  // namespace
}  // namespace quor_app::delivery
