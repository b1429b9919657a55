// The null test of a track's stems against its mix: the stems summed, the mix subtracted, and the
// residual measured over time.
//
// The null test itself is not built yet: until it is, every run answers "This part of Zelv Audio
// isn't built yet.", which a check reports as a null test that couldn't run (never as a pass).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/nulltest.hpp"

namespace quor_core::delivery::nulltest {

struct NullOptions {
  std::optional<double> max_residual_db;  // -50 when absent
  std::size_t timeline_points = 600;      // held between 10 and 4,000
};

// Errors: Cancelled when `cancel` is set; the error of a mix or stem that can't be opened.
[[nodiscard]] Result<NullResult> null_test(const std::filesystem::path& mix,
                                           const std::vector<std::filesystem::path>& stems,
                                           const NullOptions& options, const std::atomic<bool>& cancel);

}  // namespace quor_core::delivery::nulltest
