// Loudness presets: the targets of common destinations, by id, as a specification's loudness rule
// names them ("ebu-r128", "spotify" ...), and the words for how far a measured loudness lies from
// its target.
//
//   auto preset = loudness::preset_by_id("ebu-r128");   // -23 LUFS, 0.5 LU, -1 dBTP
//   loudness::describe_offset(-16.2, -14.0);              // "2.2 LU quieter than the target"
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quor_core::delivery::loudness {

struct Preset {
  std::string_view id;
  double target_lufs = 0;
  double tolerance_lu = 0;
  double max_dbtp = 0;  // the true-peak ceiling
};

// Every preset, in the order the interface lists them.
[[nodiscard]] std::span<const Preset> presets() noexcept;

// The preset whose id is exactly `id`.
[[nodiscard]] std::optional<Preset> preset_by_id(std::string_view id) noexcept;

// "on target" within 0.05 LU, else "{:.1} LU louder than the target" or "{:.1} LU quieter than the
// target" with the distance.
[[nodiscard]] std::string describe_offset(double measured_lufs, double target_lufs);

}  // namespace quor_core::delivery::loudness
