// The outcome of a null test: a track's stems summed, the full mix subtracted, and what is left
// (the residual) measured over time. Written with all 13 keys in order; "residualDb" and "passed"
// are null when absent and may be missing or null on reading, every other key is required. A
// number that is not finite is written as null (timeline values too), which a required field
// then refuses on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::nulltest {

// A stretch where the stems do not add up to the mix: seconds, and the largest difference in dB.
struct DiffSpan {
  double start_secs = 0;
  double end_secs = 0;
  double worst_db = 0;
  friend bool operator==(const DiffSpan&, const DiffSpan&) = default;
};
QUOR_JSON_RECORD(DiffSpan);

struct NullResult {
  std::string mix;
  std::vector<std::string> stems;
  std::uint32_t sample_rate = 0;
  double length_secs = 0;
  std::optional<double> residual_db;  // against the mix; none when the mix has no level
  double residual_rms_dbfs = 0;
  double residual_peak_dbfs = 0;
  std::optional<bool> passed;  // none when the test made no judgement
  double limit_db = 0;
  std::vector<float> timeline;      // residual level per equal step, dB, no lower than -120
  std::vector<float> mix_timeline;  // the mix's level over the same steps
  std::vector<DiffSpan> differences;
  std::vector<std::string> notes;
  friend bool operator==(const NullResult&, const NullResult&) = default;
};
QUOR_JSON_RECORD(NullResult);

}  // namespace quor_core::delivery::nulltest
