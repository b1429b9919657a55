// The sound look: two short hexadecimal strings from which the sample browser draws a sample
// without opening it. The look says what the sound is like (bands, brightness, noise, punch,
// activity, tone, length); the shape adds its tone curve and envelope.
//
//   std::string look = look::from_profile(features.profile, info.duration_secs);  // 18 digits or ""
//   std::string shape = look::shape_hex(features.tone, stats.envelope, true, 48000, profile.width);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quor-core/model/asset.hpp"
#include "quor-core/model/features.hpp"

namespace quor_core::look {

// Nine bytes as 18 lower-case hex digits: low, voice and high bands, the centroid on a log scale
// from 60 Hz to 16 kHz, noisiness, punch over 30 dB, activity, tonality and the duration on a log
// scale from 30 ms to 20 s. Empty when the duration is absent or not above 0, or the centroid is
// not above 0.
[[nodiscard]] std::string from_profile(const features::SoundProfile& profile,
                                       std::optional<double> duration_secs);

// Twenty-one bytes as 42 lower-case hex digits: the 16 tone levels mapped from -60..0 dB, attack,
// decay and tail on a log scale from 1 ms to 10 s, the sustain mapped from -60..0 dB, and the
// stereo width. Empty when the envelope is absent, the rate is unknown or 0, or `tone` does not
// hold exactly 16 values.
[[nodiscard]] std::string shape_hex(std::span<const float> tone,
                                    const std::optional<model::Envelope>& envelope, bool rate_known,
                                    std::uint32_t rate, float width);

}  // namespace quor_core::look
