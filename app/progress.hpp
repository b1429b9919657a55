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
#include "app/project_records.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/samples.hpp"
#include "quor-core/sync.hpp"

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
QUOR_JSON_RECORD(Stage);
QUOR_JSON_RECORD(Found);
QUOR_JSON_RECORD(Skipped);
QUOR_JSON_RECORD(Counted);
QUOR_JSON_RECORD(FileDone);
}  // namespace progress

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

}  // namespace library_mode

namespace delivery {

struct Checking {};
struct Receipt {};
// Make it pass: "file" (done, total, name), "checking", "receipt".
using FixEvent = std::variant<progress::FileDone, Checking, Receipt>;
QUOR_JSON_TAGGED(FixEvent);
void send_fix_progress(const Channel& channel, const FixEvent& event);

// A delivery check's own messages: {"type":"reading",...} and {"type":"nullTest",...}.
void report_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);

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
}  // namespace quor_app
