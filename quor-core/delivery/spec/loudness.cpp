/*
 * Answers preset lookups, the preset list and the JSON forms from a single table, and words the
 * distance between two loudness figures. The table is built on first use and not changed
 * afterwards, so the span from presets() stays valid while the program runs; preset_by_id() hands
 * out a copy instead. describe_offset() does not consult the table: its caller passes the target.
 */
#include "quor-core/delivery/spec/loudness.hpp"

#include <cmath>
#include <vector>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::loudness {

namespace {

const std::vector<LoudnessPreset>& table() {
  using enum PresetKind;
  // Rows are filled by position in the field order of LoudnessPreset. Target, tolerance and
  // ceiling are all doubles, so swapping two of them still compiles. Row order is the order
  // presets() returns.
  static const std::vector<LoudnessPreset> t{
      {"ebu-r128", "EBU R128 (European broadcast)", Broadcast, -23.0, 0.5, -1.0,
       "EBU R128: -23 LUFS within 0.5 LU, true peak no higher than -1 dBTP."},
      {"atsc-a85", "ATSC A/85 (US broadcast)", Broadcast, -24.0, 2.0, -2.0,
       "ATSC A/85: -24 LKFS; 2 dB either side is the usual allowance, -2 dBTP ceiling."},
      {"op-59", "Free TV OP-59 (Australian broadcast)", Broadcast, -24.0, 1.0, -2.0,
       "OP-59: -24 LKFS within 1 LU, -2 dBTP ceiling."},
      {"spotify", "Spotify", Streaming, -14.0, 1.0, -1.0,
       "Spotify plays music at -14 LUFS; keep peaks at -1 dBTP or lower (-2 for very loud masters)."},
      {"apple-music", "Apple Music", Streaming, -16.0, 1.0, -1.0,
       "Apple Music (Sound Check) plays at about -16 LUFS; -1 dBTP ceiling."},
      {"youtube", "YouTube", Streaming, -14.0, 1.0, -1.0,
       "YouTube turns louder uploads down to about -14 LUFS; -1 dBTP ceiling."},
      {"amazon-music", "Amazon Music", Streaming, -14.0, 1.0, -1.0,
       "Amazon Music plays at about -14 LUFS; -1 dBTP ceiling."},
      {"tidal", "TIDAL", Streaming, -14.0, 1.0, -1.0, "TIDAL plays at about -14 LUFS; -1 dBTP ceiling."},
      {"deezer", "Deezer", Streaming, -15.0, 1.0, -1.0, "Deezer plays at about -15 LUFS; -1 dBTP ceiling."},
      {"apple-podcasts", "Apple Podcasts", Streaming, -16.0, 1.0, -1.0,
       "Apple's podcast guidance: -16 LUFS within 1 dB, -1 dBTP ceiling."},
      {"soundcloud", "SoundCloud", Streaming, -14.0, 1.0, -1.0,
       "SoundCloud: about -14 LUFS; -1 dBTP ceiling."},
  };
  return t;
}

}  // namespace

// The pointer is unused and only selects the overload by type. The words stand in the enum's
// declaration order.
const json::Enum& json_enum(const PresetKind*) {
  static const json::Enum e("PresetKind", {"broadcast", "streaming"});
  return e;
}

const json::Table& json_table(const LoudnessPreset*) {
  using P = LoudnessPreset;
  // clang-format off
  static const json::Record<P> t = json::record<P>("LoudnessPreset")
      .field<&P::id>("id")
      .field<&P::name>("name")
      .field<&P::kind>("kind")
      .field<&P::target_lufs>("targetLufs")
      .field<&P::tolerance_lu>("toleranceLu")
      .field<&P::max_dbtp>("truePeakMaxDbtp")
      .field<&P::note>("note");
  // clang-format on
  return t;
}

std::span<const LoudnessPreset> presets() { return table(); }

std::optional<LoudnessPreset> preset_by_id(std::string_view id) {
  // Compares whole strings, so an empty or partial id finds nothing.
  for (const auto& p : table())
    if (p.id == id) return p;
  return std::nullopt;
}

std::string describe_offset(double measured_lufs, double target_lufs) {
  const double d = measured_lufs - target_lufs;
  // A distance this small would round to "0.0 LU". From 0.05 on, rounding halves away from zero
  // gives at least 0.1, so the threshold and the rounding mode belong together.
  if (std::abs(d) < 0.05) return "on target";
  // The sign is dropped because the word after the number carries it: -16.2 against -14.0 gives d
  // = -2.2, written "2.2 LU quieter".
  const std::string size = numbers::fixed_text(std::abs(d), 1, numbers::Rounding::HalfAwayFromZero);
  return fmt::format("{} LU {} than the target", size, d > 0 ? "louder" : "quieter");
}

}  // namespace quor_core::delivery::loudness
