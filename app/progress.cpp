#include "app/progress.hpp"

#include <utility>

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
const json::Table& json_table(const Started*) {
  static const json::Record<Started> t = json::record<Started>("Started").field<&Started::total>("total");
  return t;
}

const json::Tagged& json_tagged(const BuildEvent*) {
  static const auto t = json::tagged<BuildEvent>("BuildEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::FileDone>("file")
                            .variant<progress::Finishing>("finishing");
  return t;
}

const json::Tagged& json_tagged(const StemsEvent*) {
  static const auto t = json::tagged<StemsEvent>("StemsEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::FileDone>("file")
                            .variant<progress::Finishing>("finishing")
                            .variant<progress::Counted>("zipping");
  return t;
}

const json::Tagged& json_tagged(const library_mode::OrganiseEvent*) {
  static const auto t = json::tagged<library_mode::OrganiseEvent>("OrganiseEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::Counted>("file");
  return t;
}

}  // namespace progress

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
    if (found->asset.features) found->asset.features->onsets.clear();
  }
  (void)send_message(channel, event);
}

void send_build_event(const Channel& channel, const BuildEvent& event) { (void)send_message(channel, event); }

void send_stems_event(const Channel& channel, const StemsEvent& event) { (void)send_message(channel, event); }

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

void send_organise_event(const Channel& channel, const OrganiseEvent& event) {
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

const json::Table& json_table(const DeliveryStarted*) {
  static const json::Record<DeliveryStarted> t = json::record<DeliveryStarted>("DeliveryStarted")
                                                     .field<&DeliveryStarted::index>("index")
                                                     .field<&DeliveryStarted::total>("total")
                                                     .field<&DeliveryStarted::name>("name");
  return t;
}
const json::Table& json_table(const CheckStep*) {
  static const json::Record<CheckStep> t =
      json::record<CheckStep>("CheckStep").field<&CheckStep::event>("event");
  return t;
}
const json::Table& json_table(const DeliveryDone*) {
  static const json::Record<DeliveryDone> t = json::record<DeliveryDone>("DeliveryDone")
                                                  .field<&DeliveryDone::index>("index")
                                                  .field<&DeliveryDone::item>("item");
  return t;
}

const json::Tagged& json_tagged(const BatchEvent*) {
  static const auto t = json::tagged<BatchEvent>("BatchEvent", "type")
                            .variant<DeliveryStarted>("delivery")
                            .variant<CheckStep>("check")
                            .variant<DeliveryDone>("done");
  return t;
}

bool send_check_event(const Channel& channel, const BatchEvent& event) {
  return send_message(channel, event);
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

namespace tags {

const json::Table& json_table(const ApplyProgress*) {
  static const json::Record<ApplyProgress> t = json::record<ApplyProgress>("ApplyProgress")
                                                   .field<&ApplyProgress::done>("done")
                                                   .field<&ApplyProgress::total>("total")
                                                   .field<&ApplyProgress::name>("name");
  return t;
}

bool send_meta_progress(const Channel& channel, const ApplyProgress& event) {
  return send_message(channel, event);
}

void report_meta_progress(const Channel& channel, const ApplyProgress& event) {
  (void)send_meta_progress(channel, event);
}

const json::Table& json_table(const Listening*) {
  static const json::Record<Listening> t =
      json::record<Listening>("Listening").field<&Listening::done>("done").field<&Listening::total>("total");
  return t;
}
const json::Table& json_table(const Learning*) {
  static const json::Record<Learning> t =
      json::record<Learning>("Learning").field<&Learning::done>("done").field<&Learning::total>("total");
  return t;
}

const json::Tagged& json_tagged(const LearnProgress*) {
  static const auto t = json::tagged<LearnProgress>("LearnProgress", "kind")
                            .variant<Listening>("listening")
                            .variant<Learning>("learning");
  return t;
}

void send_learn_progress(const Channel& channel, const LearnProgress& event) {
  (void)send_message(channel, event);
}

}  // namespace tags

namespace studio {

void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event) {
  (void)delivery::send_check_event(channel, delivery::BatchEvent{delivery::CheckStep{event}});
}

}  // namespace studio
}  // namespace quor_app
