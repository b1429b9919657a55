// Sample counting for "make it pass": how many samples of a file a linear gain would push past
// full scale, which decides whether a float file may become integer without clipping.
//
//   QUOR_TRY(auto over, count_over_full_scale(path, 1.0f));   // 0 for a file within ±1.0
#pragma once

#include <cstdint>
#include <filesystem>

#include "quor-core/base/error.hpp"

namespace quor_core::delivery::fix {

// The number of samples whose magnitude times `gain` is above 1.0 (a sample exactly at full scale
// is not counted). Reads the file once, one block at a time. Errors: those of sniffing, opening
// and decoding the file; nothing is kept.
[[nodiscard]] Result<std::uint64_t> count_over_full_scale(const std::filesystem::path& path, float gain);

}  // namespace quor_core::delivery::fix
