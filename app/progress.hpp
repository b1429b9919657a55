// Progress messages: what a long command sends on its channel while it works. Each message is one
// compact JSON object; a tagged family writes its tag key first ("type", or "kind" for tag
// learning), then the kind's keys in a fixed order. A message that cannot be written or delivered
// is dropped: progress never fails a command.
//
//   send_fix_progress(events, delivery::FixEvent{progress::FileDone{2, 9, "Song.wav"}});
//   // {"type":"file","done":2,"total":9,"name":"Song.wav"}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/call.hpp"
#include "app/library/project_file.hpp"
#include "quor-core/base/sync.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/classify.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_app {

// Writes any message with a JSON form compactly and hands it to the channel; false when it could
// not be written or there was no channel to take it. Callers drop a failure.
template <class Message>
bool send_message(const Channel& channel, const Message& message) {
  auto text = quor_core::json::write(message);
  if (!text) return false;
  return channel.send(std::move(*text));
}

// The kinds' bodies that several families share.
namespace progress {
struct Stage {
  ScanStage stage = ScanStage::Finding;
};
struct Found {
  std::uint64_t count = 0;
};
struct Skipped {
  std::string path;
  std::string reason;
};
struct Counted {  // "progress" of scans, "writing" of cutdowns
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct FileDone {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
struct Started {
  std::uint64_t total = 0;
};
struct Finishing {};
QUOR_JSON_RECORD(Stage);
QUOR_JSON_RECORD(Found);
QUOR_JSON_RECORD(Skipped);
QUOR_JSON_RECORD(Counted);
QUOR_JSON_RECORD(FileDone);
QUOR_JSON_RECORD(Started);
}  // namespace progress

// Folder scan: "stage", "found", "asset", "relabel", "skipped", "progress".
struct AssetFound {
  quor_core::model::Asset asset;
};
struct Relabel {
  std::string id;
  quor_core::classify::Classification label;
};
QUOR_JSON_RECORD(AssetFound);
QUOR_JSON_RECORD(Relabel);
using ScanEvent =
    std::variant<progress::Stage, progress::Found, AssetFound, Relabel, progress::Skipped, progress::Counted>;
QUOR_JSON_TAGGED(ScanEvent);

// The folder scan's new assets: relative path to asset.
using NewAssetsMap = quor_core::sync::Locked<std::map<std::string, quor_core::model::Asset>>;

// An "asset" message first stores a copy of the asset in `assets` under its relative path
// (replacing an older one; a lock left unusable by a failed holder skips that), then goes out with
// the sound features' onsets emptied: the interface never takes onsets from the scan, the map keeps them.
void send_scan_event(NewAssetsMap& assets, const Channel& channel, ScanEvent event);

// Session build: "started" (total), "file" (done, total, name), "finishing".
using BuildEvent = std::variant<progress::Started, progress::FileDone, progress::Finishing>;
void send_build_event(const Channel& channel, const BuildEvent& event);

// Stems: as a build, then "zipping" (done, total) while the optional zip is written.
using StemsEvent =
    std::variant<progress::Started, progress::FileDone, progress::Finishing, progress::Counted>;
void send_stems_event(const Channel& channel, const StemsEvent& event);

// A conversion's one kind: "file" with done, total, name.
struct ConvertFile {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
QUOR_JSON_RECORD(ConvertFile);
using ConvertProgress = std::variant<ConvertFile>;
QUOR_JSON_TAGGED(ConvertProgress);
void send_convert_progress(const Channel& channel, const ConvertProgress& event);

namespace library_mode {

// A batch of sample items found by a sample scan.
struct Items {
  std::vector<quor_core::samples::SampleItem> items;
};
QUOR_JSON_RECORD(Items);

// "stage", "found", "items", "skipped", "progress".
using SampleScanEvent =
    std::variant<progress::Stage, progress::Found, Items, progress::Skipped, progress::Counted>;
QUOR_JSON_TAGGED(SampleScanEvent);

// The sample scan's items map: relative path to item.
using ItemsMap = quor_core::sync::Locked<std::map<std::string, quor_core::samples::SampleItem>>;

// An "items" message first puts a copy of every item into `items` under its relative path (a lock
// left unusable by a failed holder skips that), then the message goes out whole.
void send_sample_scan_event(ItemsMap& items, const Channel& channel, const SampleScanEvent& event);

// Organising samples: "started" (total), "file" (done, total; no name).
using OrganiseEvent = std::variant<progress::Started, progress::Counted>;
void send_organise_event(const Channel& channel, const OrganiseEvent& event);

}  // namespace library_mode

// Families made only of the shared kinds: their JSON forms sit beside those kinds, where the
// lookup through the variant's alternatives finds them.
namespace progress {
QUOR_JSON_TAGGED(BuildEvent);
QUOR_JSON_TAGGED(StemsEvent);
QUOR_JSON_TAGGED(library_mode::OrganiseEvent);
}  // namespace progress

namespace delivery {

struct Checking {};
struct Receipt {};
// Make it pass: "file" (done, total, name), "checking", "receipt".
using FixEvent = std::variant<progress::FileDone, Checking, Receipt>;
QUOR_JSON_TAGGED(FixEvent);
void send_fix_progress(const Channel& channel, const FixEvent& event);

// A delivery check's own messages: {"type":"reading",...} and {"type":"nullTest",...}.
void report_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);

// Batch runs and watch-folder checks: "delivery" (index, total, name) as a delivery's check
// starts, "check" (event: the check's own message) while it runs, "done" (index, item) after it.
struct DeliveryStarted {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string name;
};
struct CheckStep {
  quor_core::delivery::CheckProgress event;
};
struct DeliveryDone {
  std::uint64_t index = 0;
  quor_core::delivery::batch::BatchItem item;
};
QUOR_JSON_RECORD(DeliveryStarted);
QUOR_JSON_RECORD(CheckStep);
QUOR_JSON_RECORD(DeliveryDone);
using BatchEvent = std::variant<DeliveryStarted, CheckStep, DeliveryDone>;
QUOR_JSON_TAGGED(BatchEvent);
// The send's outcome; callers drop a failure.
bool send_check_event(const Channel& channel, const BatchEvent& event);

}  // namespace delivery

namespace cutdowns {

struct Measuring {};
struct Rendering {
  double length = 0;  // seconds; written null when not finite
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(Rendering);
// "measuring", "rendering" (length, done, total), "writing" (done, total).
using CutdownEvent = std::variant<Measuring, Rendering, progress::Counted>;
QUOR_JSON_TAGGED(CutdownEvent);
// The send's outcome; callers drop a failure.
bool send_cutdown_progress(const Channel& channel, const CutdownEvent& event);

}  // namespace cutdowns

namespace tags {

// Metadata writes, untagged: {"done":..,"total":..,"name":..}.
struct ApplyProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
QUOR_JSON_RECORD(ApplyProgress);
// The send's outcome; callers drop a failure.
bool send_meta_progress(const Channel& channel, const ApplyProgress& event);
// As `send_meta_progress`, dropping a failure: the form a write run takes as its callback.
void report_meta_progress(const Channel& channel, const ApplyProgress& event);

// Tag learning, tagged by "kind" (not "type"): "listening" then "learning", each with done, total.
struct Listening {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Learning {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(Listening);
QUOR_JSON_RECORD(Learning);
using LearnProgress = std::variant<Listening, Learning>;
QUOR_JSON_TAGGED(LearnProgress);
void send_learn_progress(const Channel& channel, const LearnProgress& event);

}  // namespace tags

namespace studio {
// A batch or watch-folder check's own step, sent inside a "check" message.
void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);
}  // namespace studio

}  // namespace quor_app
