// A delivery report as CSV for a spreadsheet: one row per rule result, then the specification,
// the counts and the verdict; and the quoting of one CSV field, shared with the QC sheets and
// marker lists.
#pragma once

#include <string>
#include <string_view>

#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery {

// One CSV field, quoted and guarded against formulas the one way every CSV of the program is
// (`text::csv_field`, which states the rule).
[[nodiscard]] std::string csv_quote(std::string_view text);

// A whole CSV text made elsewhere (an export the interface built) with every field a spreadsheet
// would run as a formula (`text::csv_runs_as_formula`) guarded as `csv_quote` guards it; every
// other field, the separators and the line ends are kept byte for byte.
[[nodiscard]] std::string guard_formulas(std::string_view csv);

// The report as CSV: UTF-8, no byte-order mark, 11 fields a line, each line ending in a line feed.
[[nodiscard]] std::string report_csv(const DeliveryReport& report);

}  // namespace quor_core::delivery
