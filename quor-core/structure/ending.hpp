// How a song ends: it fades out (the level falls steadily over its last bars, whatever the curve,
// while the same parts keep playing and new notes keep starting), it stops dead while still
// sounding, or it has a real ending that rings out. The last strong hit, its bar and where the
// sound ends are found for the two kinds that don't fade.
//
//   auto ending = arrange::ending_of(arrange::EndingInput{...});
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/structure/arrange.hpp"

namespace quor_core::arrange {

struct EndingInput {
  std::span<const double> levels;                                  // mix level in dB per frame, 50 a second
  double peak_db = 0;                                              // 99.5th percentile of `levels`
  double duration = 0;                                             // seconds
  double music_end = 0;                                            // seconds
  std::span<const double> bars;                                    // bar lines, seconds
  std::span<const double> bar_db;                                  // one per bar, unrounded
  const std::vector<std::vector<std::uint8_t>>* active = nullptr;  // per bar and group
  std::span<const std::string> groups;
  const std::vector<std::vector<double>>* group_levels = nullptr;  // per group, per frame
  std::size_t first = 0;                                           // first sounding bar
};

// The ending record. Never fails.
[[nodiscard]] Ending ending_of(const EndingInput& in);

namespace internal {

// The bar where a fade begins; none when the last bars don't fade.
[[nodiscard]] std::optional<std::size_t> fade_start(const EndingInput& in);

// The time of the last strong hit in the last 12 seconds of the music.
[[nodiscard]] double last_hit(const EndingInput& in);

}  // namespace internal

}  // namespace quor_core::arrange
