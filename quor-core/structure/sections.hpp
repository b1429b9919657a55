// Where a song's sections lie: every bar described by one vector (its colour, timbre and the part
// groups playing), every bar compared with every other, the first bar that really sounds, whether
// the song is phrased in 4, 8 or 16 bars, and the bar lines where the music changes most, which
// cut the bars into sections.
//
//   auto cut = arrange::find_sections(map.chroma, map.timbre, map.active, map.bar_db);
//   for (auto [start, end] : cut.ranges) ...   // half-open bar ranges from 0 to the last bar
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quor_core::arrange {

using Similarity = std::vector<std::vector<double>>;
using BarRange = std::pair<std::size_t, std::size_t>;

struct SectionCut {
  Similarity similarity;  // n x n, symmetric
  double loudest = 0;     // the largest bar level, -infinity when there is none
  std::size_t first = 0;  // the first sounding bar
  std::size_t phrase = 8;
  std::vector<BarRange> ranges;  // contiguous, covering bars 0 to n; none only for no bars
};

// The sections of n bars from their chroma (12 values), standardised timbre (13), group activity
// (one 0/1 per group) and level in dB, one row or value per bar. Never fails; NaN levels are
// ignored where the loudest bar is looked for.
[[nodiscard]] SectionCut find_sections(const std::vector<std::vector<double>>& chroma,
                                       const std::vector<std::vector<double>>& timbre,
                                       const std::vector<std::vector<std::uint8_t>>& active,
                                       std::span<const double> bar_db);

// The mean similarity of bars k apart: S[i][i + k] over i from 0 to n - k - 1; NaN when k = n.
// Needs k <= n.
[[nodiscard]] double lag_similarity(const Similarity& s, std::size_t n, std::size_t k);

namespace internal {

// Every bar's unit-length vector: chroma, timbre / sqrt(13), then 0.8 / sqrt(G) per active group.
[[nodiscard]] std::vector<std::vector<double>> bar_vectors(
    const std::vector<std::vector<double>>& chroma, const std::vector<std::vector<double>>& timbre,
    const std::vector<std::vector<std::uint8_t>>& active, std::size_t groups);

// The first bar louder than 30 dB under the loudest one; 0 when none is.
[[nodiscard]] std::size_t first_sounding(std::span<const double> bar_db, double loudest);

// 4, 8 or 16 from how strongly bars repeat at those distances compared with their neighbours.
[[nodiscard]] std::size_t phrase_length(const Similarity& s, std::size_t n);

// The boundary score of every bar line (n + 1 values): novelty, group and level change, and a
// bonus on the four- and eight-bar grid counted from the first sounding bar.
[[nodiscard]] std::vector<double> boundary_scores(const Similarity& s,
                                                  const std::vector<std::vector<std::uint8_t>>& active,
                                                  std::size_t groups, std::span<const double> bar_db,
                                                  std::size_t first);

// The section ranges from the boundary scores of n bars.
[[nodiscard]] std::vector<BarRange> cut_at_peaks(std::span<const double> scores, std::size_t n,
                                                 std::size_t first);

}  // namespace internal

}  // namespace quor_core::arrange
