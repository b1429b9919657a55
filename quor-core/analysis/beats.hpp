// Beat times from a beat model's activation curve (50 values a second) and the tempo those times
// keep. The network that makes the curve is loaded elsewhere; these are plain functions of it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quor_core::beats {

inline constexpr float kFramesPerSecond = 50.0F;

// Beat times in seconds, ascending: one per run of frames that are positive and the largest
// within three frames on each side, a lone frame refined by a parabola.
[[nodiscard]] std::vector<float> peaks(std::span<const float> curve);

struct BeatTempo {
  float bpm = 0;
  float consistency = 0;  // share of intervals within 12 % of the period
};

// The tempo of beat times (seconds, ascending); none for fewer than eight beats.
[[nodiscard]] std::optional<BeatTempo> tempo_from_beats(std::span<const float> times);

inline constexpr std::size_t kFeedRate = 22050;  // samples a second of the signal beats are tracked on

struct Stretch {
  std::size_t start_seconds = 0;
  std::span<const float> samples;
};

// The `seconds`-long stretch of `samples` (at 22,050 Hz) with the most energy, on whole seconds;
// near ties keep the earlier one. A signal no longer than that is taken whole.
[[nodiscard]] Stretch liveliest(std::span<const float> samples, std::size_t seconds);

}  // namespace quor_core::beats
