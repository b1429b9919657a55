// The sample library's progress messages, tagged by "type": the sample scan's (whose batching is
// in `app/samples/scan_progress.hpp`) and organising's.
//
//   library_mode::send_organise_event(events, progress::Started{9});   // {"type":"started","total":9}
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/base/sync.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_app {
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

namespace progress {
QUOR_JSON_TAGGED(library_mode::OrganiseEvent);
}  // namespace progress

}  // namespace quor_app
