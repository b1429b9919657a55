// A file's tempo in beats per minute with a confidence: from an onset-strength envelope by
// autocorrelation with a preference for tempos near 115 BPM, or from a beat model's activation
// curve through its beat times. Both give none when the input is too short, flat or irregular.
#pragma once

#include <optional>
#include <span>

#include "quor-core/model/features.hpp"

namespace quor_core::features {

// `envelope` at `frames_per_second` values a second; `punch_db` the file's punch. None under six
// seconds or below 6 dB of punch.
[[nodiscard]] std::optional<TempoEstimate> tempo_from_onsets(std::span<const float> envelope,
                                                             float frames_per_second, float punch_db);

// `curve`: the beat model's first activation curve, logits at 50 values a second; `downbeats`
// its second curve (the first beat of each bar), when there is one. "High" confidence needs the
// bars too: a steady pulse at 90 to 135 BPM is as often a half, double or triple of the true beat
// (slow 12/8 heard in eighths, a ballad in double time, drum and bass at half tempo), and only
// bars that settle on three or four of the tracked beats vouch for the level.
[[nodiscard]] std::optional<TempoEstimate> tempo_from_activations(std::span<const float> curve,
                                                                  std::span<const float> downbeats = {});

}  // namespace quor_core::features
