/*
 * Checks the exact JSON text of the sample library's progress messages, and that scanned items are
 * stored even when the message can't be delivered.
 */
#include "app/samples/progress.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/test_reply.hpp"

namespace quor_app::library_mode {
namespace {

using quor_app::testing::sent;

// Texts are compared whole, so a changed tag, key name or key order fails. Found with a count of 0
// shows that a zero is still written.
TEST(ProgressMessages, SampleLibraryWritesItsTagAndKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  quor_core::samples::SampleItem item;
  item.rel_path = "Kicks/k1.wav";
  // The expected item comes from the same JSON writer, so that case checks only the wrapping
  // around it, not the item's own fields.
  const std::string item_json = *quor_core::json::write(item);
  const Case cases[] = {
      {sent(SampleScanEvent{progress::Stage{ScanStage::Reading}}), R"({"type":"stage","stage":"reading"})"},
      {sent(SampleScanEvent{progress::Found{0}}), R"({"type":"found","count":0})"},
      {sent(SampleScanEvent{Items{{item}}}), R"({"type":"items","items":[)" + item_json + "]}"},
      {sent(SampleScanEvent{progress::Skipped{"x.txt", "not audio"}}),
       R"({"type":"skipped","path":"x.txt","reason":"not audio"})"},
      {sent(SampleScanEvent{progress::Counted{50, 51}}), R"({"type":"progress","done":50,"total":51})"},
      {sent(OrganiseEvent{progress::Started{9}}), R"({"type":"started","total":9})"},
      {sent(OrganiseEvent{progress::Counted{2, 9}}), R"({"type":"file","done":2,"total":9})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ProgressMessages, SampleItemsReachTheMapEvenWhenNobodyListens) {
  ItemsMap items;
  quor_core::samples::SampleItem a, b, a2;
  a.rel_path = "a.wav";
  b.rel_path = "b.wav";
  a2.rel_path = "a.wav";
  // Both items share the path a.wav, so the id is what tells which one the map kept.
  a2.id = "second";
  // No channel at all: the send fails quietly, the map is still filled, the later item wins.
  send_sample_scan_event(items, Channel(), SampleScanEvent{Items{{a, b}}});
  send_sample_scan_event(items, Channel(), SampleScanEvent{Items{{a2}}});
  auto held = items.lock();
  ASSERT_TRUE(held);
  // Three items were sent, but two share a path, which leaves two entries.
  ASSERT_EQ((*held)->size(), 2u);
  EXPECT_EQ((*held)->at("a.wav").id, "second");
}

}  // namespace
}  // namespace quor_app::library_mode
