// The folder scan's progress messages: "stage", "found", "asset", "relabel", "skipped",
// "progress", each tagged by "type".
//
//   send_scan_event(assets, events, ScanEvent{progress::Found{12}});   // {"type":"found","count":12}
#pragma once

#include <map>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/base/sync.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/classify.hpp"

namespace quor_app {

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

}  // namespace quor_app
