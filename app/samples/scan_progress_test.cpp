#include "app/samples/scan_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/test_reply.hpp"

namespace quor_app::library_mode {
namespace {

using quor_app::testing::RecordingReply;

TEST(ProgressMessages, ScanItemsLeaveInBatches) {
  using namespace std::chrono_literals;
  const auto start = ScanQueue::Clock::time_point{} + 1h;
  ScanQueue queue(start);
  ItemsMap items;
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 2);
  auto item = [](int n) {
    quor_core::samples::SampleItem i;
    // Built in steps: GCC 12 warns falsely (-Wrestrict) on "s" + std::to_string(n) here.
    i.rel_path = std::string("s").append(std::to_string(n)).append(".wav");
    return i;
  };
  auto items_in = [](const std::string& message) {
    std::size_t n = 0;
    for (auto at = message.find("\"relPath\""); at != std::string::npos;
         at = message.find("\"relPath\"", at + 1))
      n++;
    return n;
  };

  // Inside the interval, 249 waiting items stay; the 250th sends all of them at once.
  for (int n = 0; n < 249; n++) {
    queue.add(item(n));
    flush_scan_progress(queue, items, events, false, start + 10ms);
  }
  EXPECT_TRUE(reply->messages.empty());
  queue.add(item(249));
  flush_scan_progress(queue, items, events, false, start + 10ms);
  ASSERT_EQ(reply->messages.size(), 1u);
  EXPECT_TRUE(reply->messages[0].second.starts_with(R"({"type":"items","items":[)"));
  EXPECT_EQ(items_in(reply->messages[0].second), 250u);
  EXPECT_EQ(items.lock().value()->size(), 250u);

  // One item once the interval has passed since that batch leaves alone.
  queue.add(item(250));
  flush_scan_progress(queue, items, events, false, start + 209ms);
  EXPECT_EQ(reply->messages.size(), 1u);
  flush_scan_progress(queue, items, events, false, start + 210ms);
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(items_in(reply->messages[1].second), 1u);

  // Forced: three items go at once however recent the last batch; an empty queue sends nothing.
  for (int n = 251; n < 254; n++) queue.add(item(n));
  flush_scan_progress(queue, items, events, true, start + 211ms);
  ASSERT_EQ(reply->messages.size(), 3u);
  EXPECT_EQ(items_in(reply->messages[2].second), 3u);
  flush_scan_progress(queue, items, events, true, start + 212ms);
  EXPECT_EQ(reply->messages.size(), 3u);
  EXPECT_EQ(items.lock().value()->size(), 254u);
}

}  // namespace
}  // namespace quor_app::library_mode
