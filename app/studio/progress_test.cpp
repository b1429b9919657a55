#include "app/studio/progress.hpp"

#include <gtest/gtest.h>

#include "app/test_reply.hpp"

namespace quor_app::studio {
namespace {

using quor_app::testing::RecordingReply;

TEST(ProgressMessages, ThinSendersUseTheirFamilysForm) {
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 7);
  send_check_progress(events, quor_core::delivery::ReadingProgress{1, 1});
  ASSERT_EQ(reply->messages.size(), 1u);
  EXPECT_EQ(reply->messages[0].second, R"({"type":"check","event":{"type":"reading","done":1,"total":1}})");
  EXPECT_EQ(reply->messages[0].first, 7u);
}

}  // namespace
}  // namespace quor_app::studio
