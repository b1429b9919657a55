/*
 * Describes to the JSON layer how the build request's tracks and the parts of the build plan look
 * as JSON. Each function returns a static table, built on first call and reused, that pairs keys
 * with members. Tables nest by member type: an item's action goes through the tagged table, which
 * picks the record of the alternative held, and a template's routes go through the route table. A
 * member that no table names never reaches the JSON.
 */
#include "quor-core/model/build_plan.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::build {

// Only the last field may be left off the array form, so a new required field cannot simply be
// added after it.
const json::Table& json_table(const BuildTrack*) {
  // clang-format off
  static const json::Record<BuildTrack> t = json::record<BuildTrack>("BuildTrack")
      .field<&BuildTrack::asset_id>("assetId")
      .field<&BuildTrack::name>("name")
      .field<&BuildTrack::group>("group")
      .field<&BuildTrack::pair_with>("pairWith").array_defaulted();
  // clang-format on
  return t;
}

// No fields of its own: a copy is written as its tag alone, {"type":"copy"}.
const json::Table& json_table(const PlanCopy*) {
  static const json::Record<PlanCopy> t = json::record<PlanCopy>("PlanCopy");
  return t;
}

const json::Table& json_table(const PlanConvert*) {
  // clang-format off
  static const json::Record<PlanConvert> t = json::record<PlanConvert>("PlanConvert")
      .field<&PlanConvert::changes>("changes");
  // clang-format on
  return t;
}

// The tag comes first, followed by the chosen record's own keys, as in
// {"type":"convert","changes":"..."}. A new alternative of the variant needs its line here and a
// record table of its own.
const json::Tagged& json_tagged(const PlanAction*) {
  // clang-format off
  static const json::TaggedTable<PlanAction> t = json::tagged<PlanAction>("PlanAction", "type")
      .variant<PlanCopy>("copy")
      .variant<PlanConvert>("convert");
  // clang-format on
  return t;
}

// Stops at `verified`: the source path, containers, pair source, time reference and mix of the
// item are left out on purpose of the engine's use. An absent hash is still written, as null.
const json::Table& json_table(const PlanItem*) {
  using P = PlanItem;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PlanItem")
      .field<&P::asset_id>("assetId")
      .field<&P::name>("name")
      .field<&P::group>("group")
      .field<&P::source_rel>("sourceRel")
      .field<&P::file>("file")
      .field<&P::action>("action")
      .field<&P::channels>("channels")
      .field<&P::source_rate>("sourceRate")
      .field<&P::frames>("frames")
      .field<&P::position_secs>("positionSecs")
      .field<&P::length_secs>("lengthSecs")
      .field<&P::bytes>("bytes")
      .field<&P::hash>("hash")
      .field<&P::joined>("joined")
      .field<&P::verified>("verified");
  // clang-format on
  return t;
}

// "noteCount" comes from its own member, not from the size of `notes`, so whoever fills the record
// sets both. The notes and tempo changes themselves are not written.
const json::Table& json_table(const PlanMidi*) {
  using P = PlanMidi;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PlanMidi")
      .field<&P::asset_id>("assetId")
      .field<&P::name>("name")
      .field<&P::group>("group")
      .field<&P::source_rel>("sourceRel")
      .field<&P::file>("file")
      .field<&P::bytes>("bytes")
      .field<&P::note_count>("noteCount")
      .field<&P::length_beats>("lengthBeats")
      .field<&P::tempo_bpm>("tempoBpm");
  // clang-format on
  return t;
}

const json::Table& json_table(const PlanVideo*) {
  using P = PlanVideo;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PlanVideo")
      .field<&P::asset_id>("assetId")
      .field<&P::source_rel>("sourceRel")
      .field<&P::file>("file")
      .field<&P::bytes>("bytes")
      .field<&P::duration_secs>("durationSecs")
      .field<&P::has_audio>("hasAudio");
  // clang-format on
  return t;
}

// "to" has no omit marking, so a group without a target track is written with null rather than
// without the key.
const json::Table& json_table(const TemplateRoute*) {
  // clang-format off
  static const json::Record<TemplateRoute> t = json::record<TemplateRoute>("TemplateRoute")
      .field<&TemplateRoute::group>("group")
      .field<&TemplateRoute::to>("to")
      .field<&TemplateRoute::folder>("folder");
  // clang-format on
  return t;
}

// The path is a filesystem path, whose bytes need not be UTF-8; writing then fails, so the result
// of a write has to be checked before use.
const json::Table& json_table(const PlanTemplate*) {
  // clang-format off
  static const json::Record<PlanTemplate> t = json::record<PlanTemplate>("PlanTemplate")
      .field<&PlanTemplate::path>("path")
      .field<&PlanTemplate::name>("name")
      .field<&PlanTemplate::routes>("routes");
  // clang-format on
  return t;
}

}  // namespace quor_core::build
