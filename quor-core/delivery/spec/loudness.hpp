// Loudness presets: the delivery targets of common broadcasters and streaming services, by id, as
// a specification's loudness rule names them ("ebu-r128", "spotify" ...), and the words for how
// far a measured loudness lies from its target. The table is fixed: the check's lookups and the
// list the interface offers read the same eleven records.
//
//   auto preset = loudness::preset_by_id("ebu-r128");   // -23 LUFS, 0.5 LU, -1 dBTP
//   loudness::describe_offset(-16.2, -14.0);              // "2.2 LU quieter than the target"
//
// A preset is written {"id","name","kind","targetLufs","toleranceLu","truePeakMaxDbtp","note"}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::loudness {

// "broadcast" (a broadcaster's standard) or "streaming" (a service's playback level); the
// interface groups the presets by it.
enum class PresetKind : std::uint8_t { Broadcast, Streaming };
QUOR_JSON_ENUM(PresetKind);

struct LoudnessPreset {
  std::string id;    // lower case, words joined by '-'
  std::string name;  // as the user reads it
  PresetKind kind = PresetKind::Broadcast;
  double target_lufs = 0;
  double tolerance_lu = 0;  // either side of the target
  double max_dbtp = 0;      // the true-peak ceiling
  std::string note;         // one sentence of advice, shown unchanged
  friend bool operator==(const LoudnessPreset&, const LoudnessPreset&) = default;
};
QUOR_JSON_RECORD(LoudnessPreset);
using Preset = LoudnessPreset;

// Every preset, in the order the interface lists them.
[[nodiscard]] std::span<const LoudnessPreset> presets();

// The preset whose id is exactly `id` (case, blanks and prefixes all count).
[[nodiscard]] std::optional<LoudnessPreset> preset_by_id(std::string_view id);

// "on target" within 0.05 LU (strictly), else "{:.1} LU louder than the target" or "{:.1} LU
// quieter than the target" with the distance.
[[nodiscard]] std::string describe_offset(double measured_lufs, double target_lufs);

}  // namespace quor_core::delivery::loudness
