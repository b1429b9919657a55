// Where a song's sections lie: every bar described by one vector (its colour, timbre and the part
// groups playing), every bar compared with every other, the first bar that really sounds, whether
// the song is phrased in 4, 8 or 16 bars, and the bar lines where the music changes most or moves
// to another key, which cut the bars into sections.
//
//   auto cut = arrange::find_sections(map.chroma, map.timbre, map.active, map.bar_db);
//   for (auto [start, end] : cut.ranges) ...   // half-open bar ranges from 0 to the last bar
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor-core/structure/bars.hpp"

namespace quor_core::arrange {

using Similarity = std::vector<std::vector<double>>;
using BarRange = std::pair<std::size_t, std::size_t>;

struct SectionCut {
  Similarity similarity;  // n x n, symmetric
  double loudest = 0;     // the largest bar level, -infinity when there is none
  std::size_t first = 0;  // the first sounding bar
  std::size_t phrase = 8;
  std::vector<BarRange> ranges;          // contiguous, covering bars 0 to n; none only for no bars
  std::vector<std::size_t> key_changes;  // bar lines where the song moves to another key, ascending
  std::optional<Key> held_key;           // with key changes: the key of the longest stretch between them
  // With key changes: the bar similarity with every stretch between changes moved back into the
  // key of the first, so that a part coming back in another key still reads as the same part.
  // Empty when the song keeps its key.
  Similarity label_similarity;
  // Per range: it starts at a key change that alone parts it from the range before it (the music
  // would otherwise have run on as one section), so it carries on that part. Empty without changes.
  std::vector<bool> continues;
};

// The sections of n bars from their chroma (12 values), standardised timbre (13), group activity
// (one 0/1 per group) and level in dB, one row or value per bar. Never fails; NaN levels are
// ignored where the loudest bar is looked for.
[[nodiscard]] SectionCut find_sections(const std::vector<std::vector<double>>& chroma,
                                       const std::vector<std::vector<double>>& timbre,
                                       const std::vector<std::vector<std::uint8_t>>& active,
                                       std::span<const double> bar_db);

// The 12 chroma values summed over bars [from, to) (cut to the bars there are).
[[nodiscard]] std::array<double, 12> chroma_sum(const std::vector<std::vector<double>>& chroma,
                                                std::size_t from, std::size_t to);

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

// The bar lines where the song moves to another key: the scales that hold most of the sound in
// the 8 bars before and after the line (at least 4 on each side) lie at least two steps apart on
// the circle of fifths, and each side sits clearly in its own scale. A part that merely leans on
// a neighbouring chord (a relative minor, a fourth, a fifth) keeps its scale and is no key change.
// Within a run of such lines, the one that best splits the bars around it between the two scales.
[[nodiscard]] std::vector<std::size_t> key_changes(const std::vector<std::vector<double>>& chroma);

// The bar similarity with the bars from each key change on moved by the semitones that best match
// them to the bars before the first change (see `SectionCut::label_similarity`). `vectors` are
// the bar vectors of `bar_vectors`, chroma first.
[[nodiscard]] Similarity transposed_similarity(const std::vector<std::vector<double>>& vectors,
                                               std::span<const std::size_t> changes);

// The section ranges from the boundary scores of n bars.
[[nodiscard]] std::vector<BarRange> cut_at_peaks(std::span<const double> scores, std::size_t n,
                                                 std::size_t first);

}  // namespace internal

}  // namespace quor_core::arrange
