#include "app/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

namespace progress {

const json::Table& json_table(const Stage*) {
  static const json::Record<Stage> t = json::record<Stage>("Stage").field<&Stage::stage>("stage");
  return t;
}
const json::Table& json_table(const Found*) {
  static const json::Record<Found> t = json::record<Found>("Found").field<&Found::count>("count");
  return t;
}
const json::Table& json_table(const Skipped*) {
  static const json::Record<Skipped> t =
      json::record<Skipped>("Skipped").field<&Skipped::path>("path").field<&Skipped::reason>("reason");
  return t;
}
const json::Table& json_table(const Counted*) {
  static const json::Record<Counted> t =
      json::record<Counted>("Counted").field<&Counted::done>("done").field<&Counted::total>("total");
  return t;
}
const json::Table& json_table(const FileDone*) {
  static const json::Record<FileDone> t = json::record<FileDone>("FileDone")
                                              .field<&FileDone::done>("done")
                                              .field<&FileDone::total>("total")
                                              .field<&FileDone::name>("name");
  return t;
}

}  // namespace progress

const json::Table& json_table(const ConvertFile*) {
  static const json::Record<ConvertFile> t = json::record<ConvertFile>("ConvertFile")
                                                 .field<&ConvertFile::done>("done")
                                                 .field<&ConvertFile::total>("total")
                                                 .field<&ConvertFile::name>("name");
  return t;
}

const json::Tagged& json_tagged(const ConvertProgress*) {
  static const auto t = json::tagged<ConvertProgress>("ConvertProgress", "type").variant<ConvertFile>("file");
  return t;
}

void send_convert_progress(const Channel& channel, const ConvertProgress& event) {
  (void)send_message(channel, event);
}

namespace library_mode {

const json::Table& json_table(const Items*) {
  static const json::Record<Items> t = json::record<Items>("Items").field<&Items::items>("items");
  return t;
}

const json::Tagged& json_tagged(const SampleScanEvent*) {
  static const auto t = json::tagged<SampleScanEvent>("SampleScanEvent", "type")
                            .variant<progress::Stage>("stage")
                            .variant<progress::Found>("found")
                            .variant<Items>("items")
                            .variant<progress::Skipped>("skipped")
                            .variant<progress::Counted>("progress");
  return t;
}

void send_sample_scan_event(ItemsMap& items, const Channel& channel, const SampleScanEvent& event) {
  if (const Items* batch = std::get_if<Items>(&event)) {
    // The map is filled before the message is written, so a failed send loses nothing.
    if (auto held = items.lock())
      for (const auto& item : batch->items) (**held)[item.rel_path] = item;
  }
  (void)send_message(channel, event);
}

}  // namespace library_mode

namespace delivery {

const json::Tagged& json_tagged(const FixEvent*) {
  static const auto t = json::tagged<FixEvent>("FixEvent", "type")
                            .variant<progress::FileDone>("file")
                            .variant<Checking>("checking")
                            .variant<Receipt>("receipt");
  return t;
}

void send_fix_progress(const Channel& channel, const FixEvent& event) { (void)send_message(channel, event); }

void report_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event) {
  (void)send_message(channel, event);
}

}  // namespace delivery

namespace cutdowns {

const json::Table& json_table(const Rendering*) {
  static const json::Record<Rendering> t = json::record<Rendering>("Rendering")
                                               .field<&Rendering::length>("length")
                                               .field<&Rendering::done>("done")
                                               .field<&Rendering::total>("total");
  return t;
}

const json::Tagged& json_tagged(const CutdownEvent*) {
  static const auto t = json::tagged<CutdownEvent>("CutdownEvent", "type")
                            .variant<Measuring>("measuring")
                            .variant<Rendering>("rendering")
                            .variant<progress::Counted>("writing");
  return t;
}

bool send_cutdown_progress(const Channel& channel, const CutdownEvent& event) {
  return send_message(channel, event);
}

}  // namespace cutdowns
}  // namespace quor_app
