// Sample reading for "make it pass": how many samples of a file a linear gain would push past
// full scale, which decides whether a float file may become integer without clipping, and the true
// peak a gain is aimed with, measured as finely as the check decides its ceiling.
//
//   QUOR_TRY(auto over, count_over_full_scale(path, 1.0f));   // 0 for a file within ±1.0
//   QUOR_TRY(auto made, count_over_full_scale_at(path, 1.0f, 48000));  // as converted to 48 kHz
//   QUOR_TRY(auto peak, ceiling_true_peak(path, -1.0 - gain_db));  // linear
#pragma once

#include <cstdint>
#include <filesystem>

#include "quor-core/base/error.hpp"

namespace quor_core::delivery::fix {

// The number of samples whose magnitude times `gain` is above 1.0 (a sample exactly at full scale
// is not counted). Reads the file once, one block at a time. Errors: those of sniffing, opening
// and decoding the file; nothing is kept.
[[nodiscard]] Result<std::uint64_t> count_over_full_scale(const std::filesystem::path& path, float gain);

// The largest sample magnitude (after the gain) below which a resampled file is taken to stay
// within full scale without resampling it to see: half of full scale, 6 dB.
inline constexpr float kResampledHeadroom = 0.5f;

// The number of samples that a conversion of the file to `rate` Hz would put above 1.0 after
// `gain`: counted on what the resampler gives, as the conversion writes it, when the file's own
// rate (or `rate`, when it states none) differs; otherwise on the decoded samples. A resampler
// rebuilds the peaks between samples, so a file within full scale can pass it once converted; one
// whose samples stay at or under `kResampledHeadroom` is read but not resampled, and counts 0.
// Errors: those of sniffing, opening and decoding the file.
[[nodiscard]] Result<std::uint64_t> count_over_full_scale_at(const std::filesystem::path& path, float gain,
                                                             std::uint32_t rate);

// The file's true peak as the check decides a ceiling of `level_dbtp`: the four-times figure,
// raised by the finer look wherever the four-times values come near that level
// (`true_peak::Meter::watch`). Linear, 1.0 is full scale; samples that aren't numbers count as
// silence, as the check measures them. A gain of g dB that must keep a ceiling C is measured with
// C - g, because the ceiling of the gained file is that level of this one. Reads the file once.
// Errors: those of sniffing, opening and decoding the file.
[[nodiscard]] Result<double> ceiling_true_peak(const std::filesystem::path& path, double level_dbtp);

}  // namespace quor_core::delivery::fix
