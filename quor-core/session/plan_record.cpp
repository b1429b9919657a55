/*
 * Gives SessionKind and BuildPlan their JSON form: each function is picked by the type of its
 * unread pointer argument and returns a table built once, on the first call.
 */
#include "quor-core/session/plan_record.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::build {

// The names are matched to the enumerators by position, Rpp first and StemsFolder last, so a new
// kind needs its name at the same place.
const json::Enum& json_enum(const SessionKind*) {
  static const json::Enum e("SessionKind", {"rpp", "dawProject", "fcpxml", "als", "aaf", "stemsFolder"});
  return e;
}

// Members without a field here, such as findings, set_aside and tempo_changes, stay out of the
// JSON.
const json::Table& json_table(const BuildPlan*) {
  using P = BuildPlan;
  // clang-format off
  static const json::Record<P> t = json::record<P>("BuildPlan")
      .field<&P::folder_name>("folderName")
      .field<&P::out_dir>("outDir")
      .field<&P::daw>("daw")
      .field<&P::session>("session")
      .field<&P::session_file>("sessionFile")
      .field<&P::aaf_file>("aafFile")
      .field<&P::sample_rate>("sampleRate")
      .field<&P::format>("format")
      .field<&P::tempo>("tempo")
      .field<&P::key>("key")
      .field<&P::tempo_confirmed>("tempoConfirmed")
      .field<&P::key_confirmed>("keyConfirmed")
      .field<&P::genre>("genre")
      .field<&P::mood>("mood")
      .field<&P::items>("items")
      .field<&P::copies>("copies")
      .field<&P::conversions>("conversions")
      .field<&P::total_bytes>("totalBytes")
      .field<&P::notes>("notes")
      .field<&P::video>("video")
      .field<&P::midi>("midi")
      .field<&P::space_short>("spaceShort")
      .field<&P::mix_source>("mixSource")
      .field<&P::template_info>("template")
      .field<&P::style>("style");
  // clang-format on
  return t;
}

}  // namespace quor_core::build
