/*
 * Pins the exact text of the scan's messages and the difference between what is sent and what is
 * kept. The first test compares one event of each kind with its expected text. The second passes
 * three assets through one map, two of them with a recorded channel, and then looks at both the
 * messages and the map.
 */
#include "app/library/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_reply.hpp"

namespace quor_app {
namespace {

using testing::RecordingReply;
using testing::sent;

TEST(ProgressMessages, FolderScanWritesItsTagAndKeysInOrder) {
  struct Case {
    std::string text, expected;
  };
  quor_core::model::Asset asset;
  asset.rel_path = "Drums/kick.wav";
  // The asset and label texts come from the writer itself, so only the wrapping around them is
  // fixed here and a new asset field does not break the test.
  const std::string asset_json = *quor_core::json::write(asset);
  quor_core::classify::Classification label;
  const std::string label_json = *quor_core::json::write(label);
  const Case cases[] = {
      {sent(ScanEvent{progress::Stage{ScanStage::Done}}), R"({"type":"stage","stage":"done"})"},
      {sent(ScanEvent{progress::Found{12}}), R"({"type":"found","count":12})"},
      {sent(ScanEvent{AssetFound{asset}}), R"({"type":"asset","asset":)" + asset_json + "}"},
      {sent(ScanEvent{Relabel{"a1", label}}), R"({"type":"relabel","id":"a1","label":)" + label_json + "}"},
      {sent(ScanEvent{progress::Skipped{"x.txt", "not audio"}}),
       R"({"type":"skipped","path":"x.txt","reason":"not audio"})"},
      {sent(ScanEvent{progress::Counted{4, 5}}), R"({"type":"progress","done":4,"total":5})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ProgressMessages, AnAssetGoesOutWithoutOnsetsAndStaysWholeInTheMap) {
  NewAssetsMap assets;
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 1);

  quor_core::model::Asset plain;  // no sound features: sent as it is
  plain.rel_path = "a.wav";
  plain.id = "first";
  quor_core::model::Asset heard;
  heard.rel_path = "b.wav";
  heard.features.emplace();
  heard.features->onsets = {1, 2, 255};
  // Shares "a.wav" with plain under another id, so storing it must replace the first entry: the
  // map ends with two assets, not three.
  quor_core::model::Asset again = plain;
  again.id = "second";

  send_scan_event(assets, events, ScanEvent{AssetFound{plain}});
  send_scan_event(assets, events, ScanEvent{AssetFound{heard}});
  send_scan_event(assets, Channel(), ScanEvent{AssetFound{again}});  // nobody listens: still stored

  // Three sends but two messages, as the last one went to an empty channel.
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(reply->messages[0].second, R"({"type":"asset","asset":)" + *quor_core::json::write(plain) + "}");
  quor_core::model::Asset without_onsets = heard;
  without_onsets.features->onsets.clear();
  EXPECT_EQ(reply->messages[1].second,
            R"({"type":"asset","asset":)" + *quor_core::json::write(without_onsets) + "}");
  // The key stays, with an empty text as its value; it is not left out.
  EXPECT_NE(reply->messages[1].second.find(R"("onsets":"")"), std::string::npos);

  auto held = assets.lock();
  ASSERT_TRUE(held);
  ASSERT_EQ((*held)->size(), 2u);
  EXPECT_EQ((*held)->at("a.wav").id, "second");
  // Still whole, which holds only if the map's copy was taken before the onsets were cleared.
  EXPECT_EQ((*held)->at("b.wav").features->onsets, (std::vector<std::uint8_t>{1, 2, 255}));
}

}  // namespace
}  // namespace quor_app
