// The null test of a track's stems against its mix: every stem added up sample by sample, the mix
// subtracted, and what is left (the residual) measured against the mix, located in time and
// explained in plain sentences (stems at another rate or of another length, flipped polarity, a
// level change on the mix bus, a time offset).
//
//   QUOR_TRY(auto r, nulltest::null_test(mix, stems, {.max_residual_db = -50, .timeline_points = 600},
//                                         cancel));
//   r.passed;   // residual at most -50 dB against the mix
//
// Every file is streamed in 50 ms blocks, so memory stays small for an hour-long test: one block
// per stream, three numbers per block and at most 30,000 points of each 1 ms envelope.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/null_test/nulltest.hpp"

namespace quor_core::delivery::nulltest {

struct NullOptions {
  std::optional<double> max_residual_db;  // the largest residual that passes; none: -50, no judgement
  std::size_t timeline_points = 600;      // held between 10 and 4,000
};

// Runs on the caller's thread. Errors: Message "Choose the stems to add up." before any file is
// opened; a file's error from identifying, opening or decoding it, naming the file; Message "{}
// doesn't say its sample rate."; Cancelled when `cancel` is set before the first block or after
// any block. A silent mix is no error: the result has no residualDb and no verdict.
[[nodiscard]] Result<NullResult> null_test(const std::filesystem::path& mix,
                                           const std::vector<std::filesystem::path>& stems,
                                           const NullOptions& options, const std::atomic<bool>& cancel);

// The last component of a path as text (bad UTF-8 replaced), or the whole path without one.
[[nodiscard]] std::string display_name(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::string> stem_names(const std::vector<std::filesystem::path>& stems);

// Σxy / sqrt(Σx² · Σy²) over the first min(length) positions; 0 when either energy is not positive.
[[nodiscard]] double correlation(std::span<const float> x, std::span<const float> y);

}  // namespace quor_core::delivery::nulltest
