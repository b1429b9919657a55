// "Make it pass": the checked inputs of a fixed copy's plan, and fix_plan, which answers with the
// plan of a fixed copy of a delivery that failed its check. Planning reads; it never writes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "quor-core/delivery/fix/options.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_app::delivery {

struct FixInputs {
  quor_core::delivery::DeliveryReport report;
  quor_core::delivery::fix::FixOptions options;
};

// The report and options with the specification read from `spec_path` when given (a receipt's or a
// specification file's), and the delivery folder and destination replaced by their checked paths.
// Errors: the sentence of the path check or of reading the specification.
[[nodiscard]] std::expected<FixInputs, std::string> fix_inputs(quor_core::delivery::DeliveryReport report,
                                                               std::optional<std::string_view> spec_path,
                                                               quor_core::delivery::fix::FixOptions options);

// fix_plan: report, specPath (optional), options. The plan of the fixed copy; writes nothing,
// records nothing and sends no progress.
[[nodiscard]] Answer fix_plan(Call& call);

// fix_run: report, specPath (optional), options, plan, offsetMins (optional), onEvent. Plans again,
// refuses a plan that differs from the one shown, writes the copy into a staging folder of its own,
// moves it into place without replacing anything, finishes it and answers the outcome. A failure
// leaves no staging folder, and undoes a copy already in place.
[[nodiscard]] Answer fix_run(Call& call);

// fix_undo: folder. Removes a fixed copy (what it made, unchanged) and answers
// {"removed": n, "folderKept": b}.
[[nodiscard]] Answer fix_undo(Call& call);

}  // namespace quor_app::delivery
