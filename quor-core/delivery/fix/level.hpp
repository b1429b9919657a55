// Sample reading for "make it pass": how many samples of a file a linear gain would push past
// full scale, which decides whether a float file may become integer without clipping, and the true
// peak a gain is aimed with, measured as finely as the check decides its ceiling.
//
//   QUOR_TRY(auto over, count_over_full_scale(path, 1.0f));   // 0 for a file within ±1.0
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

// The file's true peak as the check decides a ceiling of `level_dbtp`: the four-times figure,
// raised by the finer look wherever the four-times values come near that level
// (`true_peak::Meter::watch`). Linear, 1.0 is full scale; samples that aren't numbers count as
// silence, as the check measures them. A gain of g dB that must keep a ceiling C is measured with
// C - g, because the ceiling of the gained file is that level of this one. Reads the file once.
// Errors: those of sniffing, opening and decoding the file.
[[nodiscard]] Result<double> ceiling_true_peak(const std::filesystem::path& path, double level_dbtp);

}  // namespace quor_core::delivery::fix
