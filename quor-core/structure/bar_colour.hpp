// Drum fills, bar colour, timbre and key of a song: the bars in which the drums get busy, a
// normalised 12-bin chroma profile and a 13-value timbre vector for every bar (what later stages
// compare bars by), and the key of the whole track.
//
//   auto parts = arrange::bar_levels(outline.map, track.stems, outline.levels);
//   arrange::colour_bars(outline.map, outline, parts);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/bar_levels.hpp"
#include "quor-core/structure/dsp.hpp"
#include "quor-core/structure/outline.hpp"

namespace quor_core::arrange {

// Fills the map's fill_busy, chroma, timbre and key from the outline (bar lines, mix frame count,
// summed drums, mel frames, tonal chroma) and the group levels of `parts`. Never fails: a bar
// without frames gets NaN timbre and is never marked busy.
void colour_bars(StructureMap& map, const Outline& outline, const PartLevels& parts);

namespace internal {

// The drum hits of an onset curve: frames at or above the hit threshold that are the largest
// within three frames either side.
struct DrumHits {
  std::vector<std::size_t> frames;
  double threshold = 0;
};
[[nodiscard]] DrumHits drum_hits(std::span<const double> onsets);

// Per bar: 2 when the drums hit densely in both halves, 1 in the second half only, else 0. Bars
// whose drum level (`drum_db`, one per bar) is more than 3 dB under the median bar count as quiet.
[[nodiscard]] std::vector<std::uint8_t> busy_bars(std::span<const std::size_t> hits,
                                                  std::span<const double> lines,
                                                  std::span<const double> drum_db);

// The bar's mean tonal chroma minus its smallest bin, scaled to unit length.
[[nodiscard]] std::array<double, 12> bar_chroma(const dsp::ChromaFrames& chroma, double from, double to);

// The mean over mel frames [from, to) (cut to the frames there are) of the first `count` (at most
// 13) cosine coefficients 1, 2, ... of the 128 mel bands; NaN each when no frame is left.
[[nodiscard]] std::vector<double> mel_coefficients(std::span<const float> mel, std::size_t from,
                                                   std::size_t to, std::size_t count);

// Mel-frequency timbre per bar (DCT coefficients 1 to 13 of the 128 mel bands, averaged over the
// bar's frames), standardised per coefficient over the measured bars (a spread under 1, bars that
// sound alike, is not scaled up). `frames` is the mix frame count; a bar without frames stays NaN.
[[nodiscard]] std::vector<std::vector<double>> bar_timbres(std::span<const float> mel,
                                                           std::span<const double> lines, std::size_t frames);

// The key named by the summed bar chroma, "A minor" and the like.
[[nodiscard]] std::string key_name(const std::vector<std::vector<double>>& chroma);

// A key's name, "A minor" and the like.
[[nodiscard]] std::string key_text(const Key& key);

}  // namespace internal

}  // namespace quor_core::arrange
