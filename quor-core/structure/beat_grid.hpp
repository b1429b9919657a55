// The beat grid of a track: a time for every beat from the start of the music to its end, each
// marked as placed on evidence or guessed. `track_beats` walks a grid out from the steadiest
// stretch of the beat model's candidates and straightens it when it is close to a line;
// `fill_beats` is the fallback that keeps the candidates and fills their gaps. `active_frames` is
// the level gate the analysis uses everywhere.
//
//   auto grid = arrange::track_beats(candidates, logits, drums, start, end)
//                   .value_or(arrange::fill_beats(candidates, start, end));
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace quor_core::arrange {

struct BeatGrid {
  std::vector<double> times;  // seconds, ascending
  std::vector<bool> guessed;  // one per time: predicted or inserted, not found
  friend bool operator==(const BeatGrid&, const BeatGrid&) = default;
};

// A least-squares line through the found beats: time = slope * index + intercept, with the
// spread of the residuals.
struct SteadyFit {
  double slope = 0;
  double intercept = 0;
  double rms = 0;
  double p95 = 0;
};

// The grid from beat candidates (seconds, ascending), the beat model's logits (50 a second) and
// the summed drums at 22,050 Hz when there are any; none when there is too little evidence (fewer
// than 16 candidates, no clear period, or fewer than half of the walked beats found).
[[nodiscard]] std::optional<BeatGrid> track_beats(std::span<const double> candidates,
                                                  std::span<const float> logits,
                                                  std::optional<std::span<const float>> drums, double start,
                                                  double end);

// The candidates with their gaps filled by guessed beats, extended by guessed beats to the span
// of the music (never before 0).
[[nodiscard]] BeatGrid fill_beats(std::span<const double> candidates, double start, double end);

// The beat period in seconds from the candidates' intervals, folded to 0.25 to 0.8 s where the
// intervals support it; none with fewer than 8 usable intervals.
[[nodiscard]] std::optional<double> beat_period(std::span<const double> candidates);

// Walks the grid both ways from the anchor; `mode` lets the period drift and re-anchors on
// candidates.
[[nodiscard]] BeatGrid track_walk(std::span<const double> candidates, std::span<const float> logits,
                                  bool mode, double start, double end, double period);

// None with fewer than 16 found beats.
[[nodiscard]] std::optional<SteadyFit> steady_fit(std::span<const double> times,
                                                  const std::vector<bool>& guessed);

// Frames louder than 30 dB under the 95th percentile of the audible frames (never under -60 dB).
[[nodiscard]] std::vector<bool> active_frames(std::span<const double> levels);

}  // namespace quor_core::arrange
