// Where a song's vocal line comes back: every bar's vocal described by the pitch content and timbre
// of its four quarters, four-bar vocal passages that recur elsewhere found, and, for every bar, the
// number of other places in the song where its vocal recurs. A chorus is usually where this is high.
//
//   auto rep = arrange::vocal_repetition(map.bars, outline.levels.size(), track.stems, parts);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor-core/structure/bar_levels.hpp"
#include "quor-core/structure/stem_audio.hpp"

namespace quor_core::arrange {

// One count per bar (bar lines `bars`, `frames` level frames); all 0 without a vocal stem, with
// fewer than 12 bars, or without the beat model's front end. Never fails.
[[nodiscard]] std::vector<std::uint32_t> vocal_repetition(std::span<const double> bars, std::size_t frames,
                                                          const std::vector<StemAudio>& stems,
                                                          const PartLevels& parts);

namespace internal {

using VocalMatrix = std::vector<std::vector<std::uint8_t>>;

// The counts from per-bar vectors (any equal length) and vocal flags: standardised over the vocal
// bars when there are at least 5, scaled to unit length, compared at lags of 4 bars and more.
[[nodiscard]] std::vector<std::uint32_t> repetition_of(std::vector<std::vector<double>> vectors,
                                                       const std::vector<bool>& vocal);

// The larger of 0.5 and the 90th percentile of the non-zero products of vocal bars at least 4 bars
// apart; 1.1, which no passage reaches, with fewer than 21 such products.
[[nodiscard]] double repetition_threshold(const std::vector<std::vector<double>>& unit,
                                          const std::vector<bool>& vocal);

// Marks both passages of every four-bar window whose mean product at some lag reaches `threshold`.
[[nodiscard]] VocalMatrix repeat_matrix(const std::vector<std::vector<double>>& unit,
                                        const std::vector<bool>& vocal, double threshold);

// Per bar: 0 without partners, else 1 + the gaps of 3 bars or more between its partners in order.
[[nodiscard]] std::vector<std::uint32_t> places(const VocalMatrix& r);

}  // namespace internal

}  // namespace quor_core::arrange
