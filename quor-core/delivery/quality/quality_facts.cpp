/*
 * Maps a file's quality measures to their JSON keys through one table, built on the first call and
 * shared by later ones.
 */
#include "quor-core/delivery/quality/quality_facts.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::quality {

// The argument's type picks this overload; its value is never read. The std::optional members are
// the measures that can be absent, while the plain ones have a value for each file.
const json::Table& json_table(const QualityFacts*) {
  using Q = QualityFacts;
  // clang-format off
  static const json::Record<Q> t = json::record<Q>("QualityFacts")
      .field<&Q::sample_peak_dbfs>("samplePeakDbfs")
      .field<&Q::silent>("silent")
      .field<&Q::blank>("blank")
      .field<&Q::clipped_runs>("clippedRuns")
      .field<&Q::float_overs>("floatOvers")
      .field<&Q::dc_offset_pct>("dcOffsetPct")
      .field<&Q::dual_mono>("dualMono")
      .field<&Q::correlation>("correlation")
      .field<&Q::min_window_correlation>("minWindowCorrelation")
      .field<&Q::short_term_max_lufs>("shortTermMaxLufs")
      .field<&Q::momentary_max_lufs>("momentaryMaxLufs")
      .field<&Q::loudness_range_lu>("loudnessRangeLu")
      .field<&Q::looks_limited>("looksLimited")
      .field<&Q::plr_db>("plrDb")
      .field<&Q::first_sound_secs>("firstSoundSecs");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::quality
