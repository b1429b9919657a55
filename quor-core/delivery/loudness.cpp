/*
 * Holds a fixed table of loudness targets, looks one up by a linear, case-sensitive match on its
 * id, and words the signed distance between a measured and a target loudness.
 */
#include "quor-core/delivery/loudness.hpp"

#include <array>
#include <cmath>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"

namespace quor_core::delivery::loudness {

namespace {
constexpr std::array<Preset, 11> kPresets{{
    {"ebu-r128", -23, 0.5, -1},
    {"atsc-a85", -24, 2, -2},
    {"op-59", -24, 1, -2},
    {"spotify", -14, 1, -1},
    {"apple-music", -16, 1, -1},
    {"youtube", -14, 1, -1},
    {"amazon-music", -14, 1, -1},
    {"tidal", -14, 1, -1},
    {"deezer", -15, 1, -1},
    {"apple-podcasts", -16, 1, -1},
    {"soundcloud", -14, 1, -1},
}};
}  // namespace

std::span<const Preset> presets() noexcept { return kPresets; }

std::optional<Preset> preset_by_id(std::string_view id) noexcept {
  for (const auto& p : kPresets)
    if (p.id == id) return p;
  return std::nullopt;
}

std::string describe_offset(double measured_lufs, double target_lufs) {
  const double d = measured_lufs - target_lufs;
  // The limit matches the one-decimal rounding below: 0.04 would print as "0.0", so it counts as
  // on target, while 0.05 rounds away from zero to "0.1".
  if (std::abs(d) < 0.05) return "on target";
  const std::string size = numbers::fixed_text(std::abs(d), 1, numbers::Rounding::HalfAwayFromZero);
  return fmt::format("{} LU {} than the target", size, d > 0 ? "louder" : "quieter");
}

}  // namespace quor_core::delivery::loudness
