/*
 * Gives the folder scan's messages their JSON form and sends them, keeping a full copy of each new
 * asset on the way. send_scan_event stores first, trims the outgoing asset second and writes last.
 * The tables are static locals, built on the first call and shared after that.
 */
#include "app/library/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

const json::Table& json_table(const AssetFound*) {
  static const json::Record<AssetFound> t =
      json::record<AssetFound>("AssetFound").field<&AssetFound::asset>("asset");
  return t;
}
const json::Table& json_table(const Relabel*) {
  static const json::Record<Relabel> t =
      json::record<Relabel>("Relabel").field<&Relabel::id>("id").field<&Relabel::label>("label");
  return t;
}

// The alternative held by the event picks the "type" value, which need not match the C++ name:
// Counted goes out as "progress".
const json::Tagged& json_tagged(const ScanEvent*) {
  static const auto t = json::tagged<ScanEvent>("ScanEvent", "type")
                            .variant<progress::Stage>("stage")
                            .variant<progress::Found>("found")
                            .variant<AssetFound>("asset")
                            .variant<Relabel>("relabel")
                            .variant<progress::Skipped>("skipped")
                            .variant<progress::Counted>("progress");
  return t;
}

void send_scan_event(NewAssetsMap& assets, const Channel& channel, ScanEvent event) {
  if (AssetFound* found = std::get_if<AssetFound>(&event)) {
    // The map is filled before the message is written, so a failed send loses nothing.
    if (auto held = assets.lock()) (**held).insert_or_assign(found->asset.rel_path, found->asset);
    // Empties only this event's own asset; clearing before the insert would lose the onsets in the
    // map too.
    if (found->asset.features) found->asset.features->onsets.clear();
  }
  (void)send_message(channel, event);
}

}  // namespace quor_app
