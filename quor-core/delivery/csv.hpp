// A delivery report as CSV for a spreadsheet: one row per rule result, then the specification,
// the counts and the verdict; and the quoting of one CSV field, shared with the QC sheets and
// marker lists.
#pragma once

#include <string>
#include <string_view>

#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery {

// True when a spreadsheet would run `text` as a formula: it starts with =, +, -, @, a tab or a
// carriage return.
[[nodiscard]] bool runs_as_formula(std::string_view text) noexcept;

// One CSV field. Texts come from someone else's folder (file names, tags), so a field that a
// spreadsheet would run as a formula (starting with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe, and a field holding a comma, a double quote, a line feed or a carriage
// return is quoted with its double quotes doubled.
[[nodiscard]] std::string csv_quote(std::string_view text);

// A whole CSV text made elsewhere (an export the interface built) with every field a spreadsheet
// would run as a formula guarded as `csv_quote` guards it; every other field, the separators and
// the line ends are kept byte for byte.
[[nodiscard]] std::string guard_formulas(std::string_view csv);

// The report as CSV: UTF-8, no byte-order mark, 11 fields a line, each line ending in a line feed.
[[nodiscard]] std::string report_csv(const DeliveryReport& report);

}  // namespace quor_core::delivery
