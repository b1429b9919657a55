// Progress messages and answer records: their exact compact forms.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "app/progress.hpp"
#include "app/results.hpp"
#include "app/samples/scan_progress.hpp"
#include "app/test_reply.hpp"

namespace quor_app {
namespace {

using testing::RecordingReply;

// Sends one message on channel 4 and gives its text.
template <class Message>
std::string sent(const Message& m) {
  // The reply is shared with the Channel, so it can be read after the temporary Channel is gone.
  // EXPECT doesn't stop on failure, which is why the empty case is handled before front().
  auto reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(send_message(Channel(reply, 4), m));
  EXPECT_EQ(reply->messages.size(), 1u);
  return reply->messages.empty() ? std::string() : reply->messages.front().second;
}

// The tag belongs to the event family and not to the struct inside it: the same progress::Counted
// is written as "progress" in a SampleScanEvent and as "writing" in a CutdownEvent. A struct
// without fields, such as Checking, leaves only the tag. The comparison is of whole strings, so a
// renamed, added or reordered key fails here.
TEST(ProgressMessages, WriteTheTagFirstAndTheKeysInOrder) {
  using library_mode::SampleScanEvent;
  struct Case {
    std::string text, expected;
  };
  quor_core::samples::SampleItem item;
  item.rel_path = "Kicks/k1.wav";
  // The item's own text comes from the same JSON writer, so the "items" case fixes only what is
  // wrapped around it. A new field in SampleItem doesn't break this test.
  const std::string item_json = *quor_core::json::write(item);
  const Case cases[] = {
      {sent(ConvertProgress{ConvertFile{3, 10, "a.wav"}}),
       R"({"type":"file","done":3,"total":10,"name":"a.wav"})"},
      {sent(SampleScanEvent{progress::Stage{ScanStage::Reading}}), R"({"type":"stage","stage":"reading"})"},
      {sent(SampleScanEvent{progress::Found{0}}), R"({"type":"found","count":0})"},
      {sent(SampleScanEvent{library_mode::Items{{item}}}), R"({"type":"items","items":[)" + item_json + "]}"},
      {sent(SampleScanEvent{progress::Skipped{"x.txt", "not audio"}}),
       R"({"type":"skipped","path":"x.txt","reason":"not audio"})"},
      {sent(SampleScanEvent{progress::Counted{50, 51}}), R"({"type":"progress","done":50,"total":51})"},
      {sent(delivery::FixEvent{progress::FileDone{1, 2, "Mix.wav"}}),
       R"({"type":"file","done":1,"total":2,"name":"Mix.wav"})"},
      {sent(delivery::FixEvent{delivery::Checking{}}), R"({"type":"checking"})"},
      {sent(delivery::FixEvent{delivery::Receipt{}}), R"({"type":"receipt"})"},
      {sent(cutdowns::CutdownEvent{cutdowns::Measuring{}}), R"({"type":"measuring"})"},
      {sent(cutdowns::CutdownEvent{cutdowns::Rendering{30.5, 0, 3}}),
       R"({"type":"rendering","length":30.5,"done":0,"total":3})"},
      {sent(cutdowns::CutdownEvent{cutdowns::Rendering{std::numeric_limits<double>::quiet_NaN(), 1, 3}}),
       R"({"type":"rendering","length":null,"done":1,"total":3})"},
      {sent(cutdowns::CutdownEvent{progress::Counted{2, 3}}), R"({"type":"writing","done":2,"total":3})"},
      {sent(quor_core::delivery::CheckProgress{quor_core::delivery::ReadingProgress{8, 20}}),
       R"({"type":"reading","done":8,"total":20})"},
  };
  // All messages were already sent while the table was built; a mismatch here is noted and the
  // remaining cases still run.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Shows where the families differ: progress::Counted becomes "zipping" for stems and "file" for
// organising, ApplyProgress has no tag at all, and LearnProgress puts its tag under "kind" instead
// of "type". A batch's check step nests the complete check message, with its own "type", under
// "event".
TEST(ProgressMessages, EveryOtherFamilyWritesItsTagAndKeysInOrder) {
  using quor_core::delivery::CheckProgress;
  using quor_core::delivery::NullTestProgress;
  using quor_core::delivery::ReadingProgress;
  struct Case {
    std::string text, expected;
  };
  quor_core::model::Asset asset;
  asset.rel_path = "Drums/kick.wav";
  // As with the label and the batch item below, the expected text is taken from the writer, so
  // these cases depend on the wrapper's keys and not on the record's.
  const std::string asset_json = *quor_core::json::write(asset);
  quor_core::classify::Classification label;
  const std::string label_json = *quor_core::json::write(label);
  quor_core::delivery::batch::BatchItem item;
  item.name = "Episode 1";
  const std::string item_json = *quor_core::json::write(item);
  const Case cases[] = {
      {sent(ScanEvent{progress::Stage{ScanStage::Done}}), R"({"type":"stage","stage":"done"})"},
      {sent(ScanEvent{progress::Found{12}}), R"({"type":"found","count":12})"},
      {sent(ScanEvent{AssetFound{asset}}), R"({"type":"asset","asset":)" + asset_json + "}"},
      {sent(ScanEvent{Relabel{"a1", label}}), R"({"type":"relabel","id":"a1","label":)" + label_json + "}"},
      {sent(ScanEvent{progress::Skipped{"x.txt", "not audio"}}),
       R"({"type":"skipped","path":"x.txt","reason":"not audio"})"},
      {sent(ScanEvent{progress::Counted{4, 5}}), R"({"type":"progress","done":4,"total":5})"},
      {sent(BuildEvent{progress::Started{0}}), R"({"type":"started","total":0})"},
      {sent(BuildEvent{progress::FileDone{1, 4, "Bass.wav"}}),
       R"({"type":"file","done":1,"total":4,"name":"Bass.wav"})"},
      {sent(BuildEvent{progress::Finishing{}}), R"({"type":"finishing"})"},
      {sent(StemsEvent{progress::Started{6}}), R"({"type":"started","total":6})"},
      {sent(StemsEvent{progress::FileDone{6, 6, "Vox.wav"}}),
       R"({"type":"file","done":6,"total":6,"name":"Vox.wav"})"},
      {sent(StemsEvent{progress::Finishing{}}), R"({"type":"finishing"})"},
      {sent(StemsEvent{progress::Counted{3, 6}}), R"({"type":"zipping","done":3,"total":6})"},
      {sent(library_mode::OrganiseEvent{progress::Started{9}}), R"({"type":"started","total":9})"},
      {sent(library_mode::OrganiseEvent{progress::Counted{2, 9}}), R"({"type":"file","done":2,"total":9})"},
      {sent(tags::ApplyProgress{1, 3, "Song.flac"}), R"({"done":1,"total":3,"name":"Song.flac"})"},
      {sent(tags::LearnProgress{tags::Listening{0, 40}}), R"({"kind":"listening","done":0,"total":40})"},
      {sent(tags::LearnProgress{tags::Learning{7, 40}}), R"({"kind":"learning","done":7,"total":40})"},
      {sent(delivery::BatchEvent{delivery::DeliveryStarted{0, 2, "Episode 1"}}),
       R"({"type":"delivery","index":0,"total":2,"name":"Episode 1"})"},
      {sent(delivery::BatchEvent{delivery::CheckStep{CheckProgress{ReadingProgress{8, 20}}}}),
       R"({"type":"check","event":{"type":"reading","done":8,"total":20}})"},
      {sent(delivery::BatchEvent{delivery::CheckStep{CheckProgress{NullTestProgress{"Song", 0, 2}}}}),
       R"({"type":"check","event":{"type":"nullTest","track":"Song","done":0,"total":2}})"},
      {sent(delivery::BatchEvent{delivery::DeliveryDone{1, item}}),
       R"({"type":"done","index":1,"item":)" + item_json + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// These helpers must give the same text as send_message does for their family. The check helper
// takes a bare check event and has to wrap it as a batch's "check" step itself, which the second
// message proves.
TEST(ProgressMessages, ThinSendersUseTheirFamilysForm) {
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 7);
  tags::report_meta_progress(events, {2, 2, "b.mp3"});
  studio::send_check_progress(events, quor_core::delivery::ReadingProgress{1, 1});
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(reply->messages[0].second, R"({"done":2,"total":2,"name":"b.mp3"})");
  EXPECT_EQ(reply->messages[1].second, R"({"type":"check","event":{"type":"reading","done":1,"total":1}})");
  // The first half of each recorded pair is the number the Channel was made with.
  EXPECT_EQ(reply->messages[1].first, 7u);
  // Nobody listening: the senders that report their outcome say so, the rest stay quiet.
  EXPECT_FALSE(tags::send_meta_progress(Channel(), {0, 0, ""}));
  // A default Channel has no reply behind it, so this send must come back false and not crash.
  EXPECT_FALSE(delivery::send_check_event(Channel(), delivery::BatchEvent{delivery::DeliveryDone{}}));
  // Nothing can be checked on this call except that it returns normally.
  tags::send_learn_progress(Channel(), tags::LearnProgress{tags::Learning{}});
}

// One event has two destinations: the message drops the onsets, while the map keeps the asset with
// them. The stripping must therefore work on a copy or happen after storing, or the map would lose
// data that the listener never sees.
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
  // 255 is the largest value a std::uint8_t holds, so a narrower or signed step on the way to the
  // map would show.
  heard.features->onsets = {1, 2, 255};
  // Same rel_path as `plain` but another id: the map is keyed by path, so this one must replace
  // the first entry and not add a third.
  quor_core::model::Asset again = plain;
  again.id = "second";

  send_scan_event(assets, events, ScanEvent{AssetFound{plain}});
  send_scan_event(assets, events, ScanEvent{AssetFound{heard}});
  send_scan_event(assets, Channel(), ScanEvent{AssetFound{again}});  // nobody listens: still stored

  // Three events, two messages: the last one went to an empty Channel. ASSERT is needed because
  // the lines below index into the list.
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(reply->messages[0].second, R"({"type":"asset","asset":)" + *quor_core::json::write(plain) + "}");
  // Only the onsets are cleared and the features stay, so the expected text still has a features
  // object with all its other values.
  quor_core::model::Asset without_onsets = heard;
  without_onsets.features->onsets.clear();
  EXPECT_EQ(reply->messages[1].second,
            R"({"type":"asset","asset":)" + *quor_core::json::write(without_onsets) + "}");
  // Cleared onsets still leave their key in the message, as an empty string and not as an empty
  // array.
  EXPECT_NE(reply->messages[1].second.find(R"("onsets":"")"), std::string::npos);

  auto held = assets.lock();
  ASSERT_TRUE(held);
  ASSERT_EQ((*held)->size(), 2u);
  // "second" arrived through the send that had no listener, so this proves both the replacement
  // and the storing without a Channel.
  EXPECT_EQ((*held)->at("a.wav").id, "second");
  EXPECT_EQ((*held)->at("b.wav").features->onsets, (std::vector<std::uint8_t>{1, 2, 255}));
}

// A batch leaves when 250 items wait, when 200 ms have passed since the last batch, or when the
// flush is forced. The times are passed in, so the test needs no sleeping and the limits can be
// hit to the millisecond.
TEST(ProgressMessages, ScanItemsLeaveInBatches) {
  using namespace std::chrono_literals;
  // Every later time is an offset from this fixed point. The queue counts its first interval from
  // the value it is built with.
  const auto start = library_mode::ScanQueue::Clock::time_point{} + 1h;
  library_mode::ScanQueue queue(start);
  library_mode::ItemsMap items;
  auto reply = std::make_shared<RecordingReply>();
  const Channel events(reply, 2);
  auto item = [](int n) {
    quor_core::samples::SampleItem i;
    i.rel_path = "s" + std::to_string(n) + ".wav";
    return i;
  };
  // Counts items by their "relPath" key, which relies on each item writing that key exactly once.
  // The search resumes one character after the last hit, so it always moves forward.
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
    // Flushing after every add shows that it is the number waiting, and not the number of calls,
    // that triggers a batch.
    library_mode::flush_scan_progress(queue, items, events, false, start + 10ms);
  }
  EXPECT_TRUE(reply->messages.empty());
  queue.add(item(249));
  // This send also restarts the interval: the next one is counted from start + 10 ms and no longer
  // from start.
  library_mode::flush_scan_progress(queue, items, events, false, start + 10ms);
  ASSERT_EQ(reply->messages.size(), 1u);
  EXPECT_TRUE(reply->messages[0].second.starts_with(R"({"type":"items","items":[)"));
  EXPECT_EQ(items_in(reply->messages[0].second), 250u);
  // The object from lock() is a temporary that ends with this statement, so it isn't held when the
  // next flush stores into the same map.
  EXPECT_EQ(items.lock().value()->size(), 250u);

  // One item once the interval has passed since that batch leaves alone.
  queue.add(item(250));
  // 209 - 10 = 199 ms since the last batch, one short of the interval, so the item stays. At 210
  // ms the difference is exactly 200 and it goes: the limit is inclusive.
  library_mode::flush_scan_progress(queue, items, events, false, start + 209ms);
  EXPECT_EQ(reply->messages.size(), 1u);
  library_mode::flush_scan_progress(queue, items, events, false, start + 210ms);
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(items_in(reply->messages[1].second), 1u);

  // Forced: three items go at once however recent the last batch; an empty queue sends nothing.
  for (int n = 251; n < 254; n++) queue.add(item(n));
  // Only 1 ms after the last batch and far below 250 items, so nothing but the `true` argument can
  // cause this send.
  library_mode::flush_scan_progress(queue, items, events, true, start + 211ms);
  ASSERT_EQ(reply->messages.size(), 3u);
  EXPECT_EQ(items_in(reply->messages[2].second), 3u);
  library_mode::flush_scan_progress(queue, items, events, true, start + 212ms);
  EXPECT_EQ(reply->messages.size(), 3u);
  // 250 + 1 + 3 = 254: every item from the three batches reached the map, and the final empty
  // flush added nothing.
  EXPECT_EQ(items.lock().value()->size(), 254u);
}

// The map is keyed by rel_path, so `a2` replaces `a` and the size stays at 2 after three items.
// Filling it must not depend on whether the send succeeds.
TEST(ProgressMessages, SampleItemsReachTheMapEvenWhenNobodyListens) {
  library_mode::ItemsMap items;
  quor_core::samples::SampleItem a, b, a2;
  a.rel_path = "a.wav";
  b.rel_path = "b.wav";
  a2.rel_path = "a.wav";
  a2.id = "second";
  // No channel at all: the send fails quietly, the map is still filled, the later item wins.
  library_mode::send_sample_scan_event(items, Channel(),
                                       library_mode::SampleScanEvent{library_mode::Items{{a, b}}});
  library_mode::send_sample_scan_event(items, Channel(),
                                       library_mode::SampleScanEvent{library_mode::Items{{a2}}});
  auto held = items.lock();
  ASSERT_TRUE(held);
  ASSERT_EQ((*held)->size(), 2u);
  EXPECT_EQ((*held)->at("a.wav").id, "second");
}

TEST(ProgressMessages, ASendFailureIsDroppedAndReported) {
  // Without a listener the cutdown sender returns false, so its caller can tell that nobody is
  // following.
  EXPECT_FALSE(cutdowns::send_cutdown_progress(Channel(), cutdowns::CutdownEvent{cutdowns::Measuring{}}));
  delivery::send_fix_progress(Channel(), delivery::FixEvent{delivery::Checking{}});  // no throw, no answer
}

// Each record is compared as a whole string, so key names, their order and the way empty values
// are written are all fixed.
TEST(AnswerRecords, WriteTheirKeysInOrder) {
  EXPECT_EQ(*serialize_removed_result({0, true}), R"({"removed":0,"folderKept":true})");
  EXPECT_EQ(*serialize_removed_result({3, false}), R"({"removed":3,"folderKept":false})");

  RestoredResult restored{
      2, {"gone.wav"}, {quor_core::tidy::TidyMove{"id1", "a.wav", "Drums/a.wav", 10, false}}};
  // The moves are written separately so that only their place in the record is tested, not the
  // keys of a TidyMove.
  const std::string moves = *quor_core::json::write(restored.moves);
  EXPECT_EQ(*serialize_restored_result(restored),
            R"({"restored":2,"skipped":["gone.wav"],"moves":)" + moves + "}");

  // Each skipped file is a pair and is written as a two-element array, not as an object. The
  // missing mixSource keeps its key with null.
  PreparedSource source{"/home/me/Imports/Song", "Song.zip", {{"notes.txt", "not audio"}}, std::nullopt};
  EXPECT_EQ(*serialize_prepared_source(source),
            R"({"root":"/home/me/Imports/Song","fromZip":"Song.zip","skipped":[["notes.txt","not audio"]],)"
            R"("mixSource":null})");

  // A status with nothing set still writes all eight keys; the unset ones are null, while the
  // position is a plain number and appears as 0.0.
  player::PlayerStatus idle;
  EXPECT_EQ(*player::serialize_status(idle),
            R"({"device":null,"sampleRate":null,"playing":false,"positionSecs":0.0,"durationSecs":null,)"
            R"("path":null,"error":null,"layersOn":null})");
  player::PlayerStatus layered;
  layered.device = "Speakers";
  layered.sample_rate = 48000;
  layered.playing = true;
  layered.position_secs = 1.5;
  // JSON has no infinity, so it must come out as null, the same as a duration that isn't known.
  layered.duration_secs = std::numeric_limits<double>::infinity();
  // Each LayerOn is written as a bare true or false, in the order of the layers, without an object
  // around it.
  layered.layers_on = std::vector<player::LayerOn>{{true}, {false}, {true}};
  EXPECT_EQ(
      *player::serialize_status(layered),
      R"({"device":"Speakers","sampleRate":48000,"playing":true,"positionSecs":1.5,"durationSecs":null,)"
      R"("path":null,"error":null,"layersOn":[true,false,true]})");
}

// Both answer functions take a std::expected: a list becomes a JSON array, an error passes
// through.
TEST(AnswerRecords, ListsOfFavouritesAndCollections) {
  using Favourites = std::expected<std::vector<quor_core::favourites::Favourite>, std::string>;
  using Collections = std::expected<std::vector<quor_core::collections::Collection>, std::string>;
  // A default std::expected holds a value, here an empty vector, so this is a successful answer
  // with no entries and not an error.
  EXPECT_EQ(*respond_with_library_entries(Favourites{}), "[]");
  EXPECT_EQ(*respond_with_collections(Collections{}), "[]");
  // The sentence must arrive unchanged, without quotes or a prefix, as it is no JSON.
  EXPECT_EQ(respond_with_collections(
                Collections(std::unexpected(std::string("Couldn't change your collections: x"))))
                .error(),
            "Couldn't change your collections: x");

  // Tempo and duration are left unset on purpose: they must appear as null, unlike the empty look,
  // whose key disappears.
  quor_core::favourites::Favourite fav;
  fav.entry.id = "a1";
  fav.entry.group = "drums";
  fav.entry.confidence = "high";
  fav.added_unix = 1700000000;
  const std::string text = *respond_with_library_entries(Favourites{{fav}});
  EXPECT_NE(text.find(R"("tempoBpm":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("durationSecs":null)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("look")"), std::string::npos) << text;  // empty look is left out
  // The favourite's own time follows the entry's fields in the same flat object, so it has to be
  // the last key.
  EXPECT_TRUE(text.ends_with(R"("exists":false,"addedUnix":1700000000}])")) << text;

  // The missing hash is written as null, the enum value as the lower-case word "reference", and
  // the last two numbers are the created and updated times.
  quor_core::collections::Collection c{
      "c1",
      "Kicks",
      {{"/a.wav", std::nullopt, "a.wav", quor_core::collections::SoundPart::Reference, false}},
      1,
      2};
  EXPECT_EQ(*respond_with_collections(Collections{{c}}),
            R"([{"id":"c1","name":"Kicks","sounds":[{"absPath":"/a.wav","audioHash":null,"fileName":"a.wav",)"
            R"("part":"reference","off":false}],"createdUnix":1,"updatedUnix":2}])");
}

// JSON text must be valid UTF-8, but a path may hold arbitrary bytes. Such a path has to give an
// error and not a changed string that names another file.
TEST(AnswerRecords, PathAnswersFailOnPathsThatAreNotText) {
  EXPECT_EQ(*path_to_json_response("/Users/me/Desktop"), R"("/Users/me/Desktop")");
  // The expected value is a raw string, so \" and \n in it are the two-character escapes, not a
  // quote and a line end.
  EXPECT_EQ(*string_to_json_response("say \"hi\"\n"), R"("say \"hi\"\n")");
  // The bytes 0xFF here and 0xFE below never occur in UTF-8, whatever surrounds them.
  EXPECT_FALSE(path_to_json_response(std::string("/tmp/\xFF")).has_value());
  // One unwritable field is enough to fail the whole record; no partial answer is given.
  PreparedSource bad{std::string("/tmp/\xFE"), std::nullopt, {}, std::nullopt};
  EXPECT_FALSE(serialize_prepared_source(bad).has_value());
}

}  // namespace
}  // namespace quor_app
