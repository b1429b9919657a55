// The quality measures a delivery check takes of one file: sample peak, silence, clipping, float
// overs, DC offset, the two channels' likeness, the loudness extremes, loudness range, limiting,
// peak-to-loudness ratio and the first sound. They hang off a file's facts as its "quality".
//
// Written with all 15 keys in order, an absent measure as null (a value that is not finite too).
// On reading, "silent", "blank", "clippedRuns", "floatOvers" and "dcOffsetPct" are required, every
// other key is none when missing or null.
#pragma once

#include <cstdint>
#include <optional>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::quality {

struct QualityFacts {
  std::optional<double> sample_peak_dbfs;  // none when no sample differs from zero
  bool silent = false;                     // the sample peak is below 0.001 of full scale
  bool blank = false;                      // no sample differs from zero
  std::uint64_t clipped_runs = 0;
  std::uint64_t float_overs = 0;  // samples above full scale
  double dc_offset_pct = 0;       // percent of full scale
  std::optional<bool> dual_mono;  // two-channel files only
  std::optional<double> correlation;
  std::optional<double> min_window_correlation;
  std::optional<double> short_term_max_lufs;
  std::optional<double> momentary_max_lufs;
  std::optional<double> loudness_range_lu;
  std::optional<bool> looks_limited;
  std::optional<double> plr_db;
  std::optional<double> first_sound_secs;
  friend bool operator==(const QualityFacts&, const QualityFacts&) = default;
};
QUOR_JSON_RECORD(QualityFacts);

}  // namespace quor_core::delivery::quality
