/*
 * Gives the sample scan's and organising's progress messages their JSON form and sends them. Each
 * event is a variant, and its table maps the alternative it holds to the text written under
 * "type". Scan batches are also stored in the shared items map on their way out.
 */
#include "app/samples/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

// Defined in progress because the event is an alias of a std::variant of progress types:
// argument-dependent lookup searches their namespace, not the alias's.
const json::Tagged& progress::json_tagged(const library_mode::OrganiseEvent*) {
  static const auto t = json::tagged<library_mode::OrganiseEvent>("OrganiseEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::Counted>("file");
  return t;
}

namespace library_mode {

const json::Table& json_table(const Items*) {
  static const json::Record<Items> t = json::record<Items>("Items").field<&Items::items>("items");
  return t;
}

// Counted is tagged "progress" here but "file" when organising, so each event needs its own table.
const json::Tagged& json_tagged(const SampleScanEvent*) {
  static const auto t = json::tagged<SampleScanEvent>("SampleScanEvent", "type")
                            .variant<progress::Stage>("stage")
                            .variant<progress::Found>("found")
                            .variant<Items>("items")
                            .variant<progress::Skipped>("skipped")
                            .variant<progress::Counted>("progress");
  return t;
}

// The map's lock is released before the send, so a slow channel doesn't hold up other users of the
// map.
void send_sample_scan_event(ItemsMap& items, const Channel& channel, const SampleScanEvent& event) {
  if (const Items* batch = std::get_if<Items>(&event)) {
    // The map is filled before the message is written, so a failed send loses nothing.
    if (auto held = items.lock())
      for (const auto& item : batch->items) (**held)[item.rel_path] = item;
  }
  (void)send_message(channel, event);
}

// A failed send is dropped, so the caller never learns of it.
void send_organise_event(const Channel& channel, const OrganiseEvent& event) {
  (void)send_message(channel, event);
}

}  // namespace library_mode
}  // namespace quor_app
