/*
 * Ties the null-test records to their JSON keys. Each overload builds its table once, on the first
 * call, and returns a reference to that static, so the pointer argument only picks the overload
 * and is never read.
 */
#include "quor-core/delivery/null_test/nulltest.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::nulltest {

const json::Table& json_table(const DiffSpan*) {
  // clang-format off
  static const json::Record<DiffSpan> t = json::record<DiffSpan>("DiffSpan")
      .field<&DiffSpan::start_secs>("startSecs")
      .field<&DiffSpan::end_secs>("endSecs")
      .field<&DiffSpan::worst_db>("worstDb");
  // clang-format on
  return t;
}

// The order of the fields is the order of the keys in the output, so moving a line here changes
// what is written.
const json::Table& json_table(const NullResult*) {
  using N = NullResult;
  // clang-format off
  static const json::Record<N> t = json::record<N>("NullResult")
      .field<&N::mix>("mix")
      .field<&N::stems>("stems")
      .field<&N::sample_rate>("sampleRate")
      .field<&N::length_secs>("lengthSecs")
      .field<&N::residual_db>("residualDb")
      .field<&N::residual_rms_dbfs>("residualRmsDbfs")
      .field<&N::residual_peak_dbfs>("residualPeakDbfs")
      .field<&N::passed>("passed")
      .field<&N::limit_db>("limitDb")
      .field<&N::timeline>("timeline")
      .field<&N::mix_timeline>("mixTimeline")
      .field<&N::differences>("differences")
      .field<&N::notes>("notes");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::nulltest
