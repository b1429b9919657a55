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

// `curve`: the beat model's first activation curve, logits at 50 values a second.
[[nodiscard]] std::optional<TempoEstimate> tempo_from_activations(std::span<const float> curve);

}  // namespace quor_core::features
