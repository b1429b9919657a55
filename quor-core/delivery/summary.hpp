// The plain-language side of a delivery report: the fix text of each rule result, the summary
// (a headline and per file or track its verdict and findings), and the small texts shared by
// receipts, documents and the CSV (counts, where in a file, "n files").
//
//   result.fix = plain::fix_for(result);
//   report.plain = plain::summarise(report);   // "Not ready to send: 1 problem to fix in 1 file or track."
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/quality.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/rule.hpp"

namespace quor_core::delivery::plain {

// The summary of a finished report (its results and counts are read).
[[nodiscard]] PlainSummary summarise(const DeliveryReport& report);

// How to put the result's problem right.
[[nodiscard]] std::string fix_for(const RuleResult& result);

// The first four spans' times ("0:10.0–0:10.5, 1:02.0"), with " and {} more" past four.
[[nodiscard]] std::string where_text(const std::vector<quality::Span>& spans);

// "12 passed · 1 failed · 2 warnings · 1 couldn't measure", the zero parts after the first left out.
[[nodiscard]] std::string counts_line(const Counts& counts);

// "1 file", "3 files".
[[nodiscard]] std::string plural_files(std::uint64_t n);

}  // namespace quor_core::delivery::plain
