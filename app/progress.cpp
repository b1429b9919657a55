/*
 * Gives the progress messages their JSON form. Each json_table overload takes a pointer just to
 * pick a type and never reads it; the table is built on the first call and shared after that. The
 * order of the field calls is the order of the keys. scan_stage_message needs no such table: it
 * writes its object by hand, tag first, and leaves the stage's word to json_enum.
 */
#include "app/progress.hpp"

#include <utility>

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

const json::Enum& json_enum(const ScanStage*) {
  // The words stand in the order of the enumerators, with nothing else tying them together:
  // Reading is 1, so it is written as "reading". Reordering one list means reordering the other.
  static const json::Enum e("ScanStage", {"finding", "reading", "done"});
  return e;
}

std::string scan_stage_message(ScanStage stage) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("stage");
  w.key("stage");
  json::write_to(w, stage);
  w.end_object();
  return std::move(w.text());
}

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

}  // namespace progress
}  // namespace quor_app
