// Finishing a fixed copy in its final folder: its manifest, the delivery check run again against
// the same specification, the measured loudness written into its WAV mixes' bext chunks when the
// plan asks, and a receipt carrying what was fixed. The manifest is rewritten after each change,
// so undo always knows every file the run made.
//
//   QUOR_TRY(auto outcome, fix::finish_copy(folder, plan, progress, spec, cancel, "0.1.0", checked));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/delivery/fix/write.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::fix {

// What a finished copy came to; written with keys "outDir", "report", "stillFailing", "written",
// "receipt" (null when none), "bext".
struct FixOutcome {
  std::filesystem::path out_dir;
  DeliveryReport report;
  std::vector<RuleResult> still_failing;  // failures that must pass, in the report's order
  std::uint64_t written = 0;              // kept planned files plus extras
  std::optional<std::filesystem::path> receipt;
  std::uint64_t bext = 0;  // files given their measured loudness
};
QUOR_JSON_RECORD(FixOutcome);

// Finishes the copy in `folder`. Errors: the manifest writer's; the re-check's (Cancelled when
// `cancel` is set); the folder hashing's; the receipt writer's. A mix whose loudness can't be
// written is left as it was, counted out, and named in the receipt's record. On failure the
// folder stays as far as it got; the manifest in place lists what was made before.
[[nodiscard]] Result<FixOutcome> finish_copy(const std::filesystem::path& folder, const FixPlan& plan,
                                             const ProgressFn& progress, const spec::DeliverySpec& spec,
                                             const std::atomic<bool>& cancel, const std::string& version,
                                             const std::string& checked);

}  // namespace quor_core::delivery::fix
