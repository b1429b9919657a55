// Making a fixed copy from the plan the user previewed: the delivery is planned again and only a
// plan that matches the preview is carried out; the copy is written into a staging folder of this
// run's own, moved into place by one rename that never replaces anything, and finished there. A
// failure leaves no staging folder, and undoes a copy already in place.
//
//   QUOR_TRY(auto outcome, fix::run(report, options, sent, maker, progress, cancel, "0.1.0", checked));
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/fix/cutdown_maker.hpp"
#include "quor-core/delivery/fix/finish.hpp"
#include "quor-core/delivery/fix/options.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/delivery/fix/write.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::fix {

// The sentence of a run whose preview no longer matches the delivery.
inline constexpr std::string_view kChangedSincePreview =
    "The delivery changed since the preview: preview again, then make it pass.";

// Plans `report` with `options` again and makes the copy when its files, steps and fixes left to
// the user equal those of `sent`. Errors: the planner's; Message kChangedSincePreview, the
// nothing-to-fix sentence or "Choose where the fixed copy goes."; Internal "unsafe path {}" for a
// planned path that would leave the copy; Io for a staging folder that can't be made or a rename
// that fails; the errors of writing (staging removed) and of finishing (the copy undone);
// Cancelled when `cancel` is set while writing or finishing.
[[nodiscard]] Result<FixOutcome> run(const DeliveryReport& report, const FixOptions& options,
                                     const FixPlan& sent, CutdownMaker& maker, const ProgressFn& progress,
                                     const std::atomic<bool>& cancel, const std::string& version,
                                     const std::string& checked);

}  // namespace quor_core::delivery::fix
