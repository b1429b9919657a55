/*
 * Ties each member of FileFacts to its JSON key in one table that serves both writing and reading.
 * The order of the entries is the order of the written keys, so moving a line changes the output.
 */
#include "quor-core/delivery/file_facts.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

// The unnamed pointer only selects the overload by type. The table is static, built on the first
// call, so the returned reference stays valid.
const json::Table& json_table(const FileFacts*) {
  using F = FileFacts;
  // The three measures that only some checks take are left out rather than written as null.
  // clang-format off
  static const json::Record<F> t = json::record<F>("FileFacts")
      .field<&F::rel_path>("relPath")
      .field<&F::file_name>("fileName")
      .field<&F::format>("format")
      .field<&F::format_label>("formatLabel")
      .field<&F::sample_rate>("sampleRate")
      .field<&F::bit_depth>("bitDepth")
      .field<&F::is_float>("float")
      .field<&F::channels>("channels")
      .field<&F::duration_secs>("durationSecs")
      .field<&F::frames>("frames")
      .field<&F::time_reference>("timeReference")
      .field<&F::lufs>("lufs")
      .field<&F::true_peak_dbtp>("truePeakDbtp")
      .field<&F::quality>("quality")
      .field<&F::spans>("spans").defaulted()
      .field<&F::is_stem>("isStem")
      .field<&F::version>("version")
      .field<&F::size_bytes>("sizeBytes").omit_when_absent()
      .field<&F::book>("book").omit_when_absent()
      .field<&F::mp3>("mp3").omit_when_absent()
      .field<&F::error>("error");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery
