#include "quor-core/model/build_plan.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::build {

const json::Table& json_table(const BuildTrack*) {
  static const json::Record<BuildTrack> t = json::record<BuildTrack>("BuildTrack")
                                                .field<&BuildTrack::asset_id>("assetId")
                                                .field<&BuildTrack::name>("name")
                                                .field<&BuildTrack::group>("group")
                                                .field<&BuildTrack::pair_with>("pairWith")
                                                .array_defaulted();
  return t;
}

const json::Table& json_table(const PlanCopy*) {
  static const json::Record<PlanCopy> t = json::record<PlanCopy>("PlanCopy");
  return t;
}

const json::Table& json_table(const PlanConvert*) {
  static const json::Record<PlanConvert> t =
      json::record<PlanConvert>("PlanConvert").field<&PlanConvert::changes>("changes");
  return t;
}

const json::Tagged& json_tagged(const PlanAction*) {
  static const json::TaggedTable<PlanAction> t = json::tagged<PlanAction>("PlanAction", "type")
                                                     .variant<PlanCopy>("copy")
                                                     .variant<PlanConvert>("convert");
  return t;
}

const json::Table& json_table(const PlanItem*) {
  using P = PlanItem;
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
  return t;
}

const json::Table& json_table(const PlanMidi*) {
  using P = PlanMidi;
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
  return t;
}

const json::Table& json_table(const PlanVideo*) {
  using P = PlanVideo;
  static const json::Record<P> t = json::record<P>("PlanVideo")
                                       .field<&P::asset_id>("assetId")
                                       .field<&P::source_rel>("sourceRel")
                                       .field<&P::file>("file")
                                       .field<&P::bytes>("bytes")
                                       .field<&P::duration_secs>("durationSecs")
                                       .field<&P::has_audio>("hasAudio");
  return t;
}

const json::Table& json_table(const TemplateRoute*) {
  static const json::Record<TemplateRoute> t = json::record<TemplateRoute>("TemplateRoute")
                                                   .field<&TemplateRoute::group>("group")
                                                   .field<&TemplateRoute::to>("to")
                                                   .field<&TemplateRoute::folder>("folder");
  return t;
}

const json::Table& json_table(const PlanTemplate*) {
  static const json::Record<PlanTemplate> t = json::record<PlanTemplate>("PlanTemplate")
                                                  .field<&PlanTemplate::path>("path")
                                                  .field<&PlanTemplate::name>("name")
                                                  .field<&PlanTemplate::routes>("routes");
  return t;
}

}  // namespace quor_core::build
