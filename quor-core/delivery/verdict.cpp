/*
 * Sums up a report in one line by taking the first case that applies, worst first, and picks a
 * readable name for its root.
 */
#include "quor-core/delivery/verdict.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery::document {

std::string verdict(const DeliveryReport& report) {
  if (!report.plain.headline.empty()) return report.plain.headline;
  const auto& c = report.counts;
  if (c.fail > 0)
    return fmt::format("Doesn't meet the spec: {} failed", text::count(c.fail, "rule", "rules"));
  // Tested before the warnings, so a report with both is not said to meet the spec.
  if (std::any_of(report.results.begin(), report.results.end(),
                  [](const RuleResult& r) { return leaves_part_unchecked(r); }))
    return "Doesn't meet the spec: part of it wasn't checked";
  if (c.warn > 0)
    return fmt::format("Meets the spec, with {} to check", text::count(c.warn, "thing", "things"));
  if (!report.results.empty()) return "Meets the spec";
  return "Nothing to check";
}

std::string folder_name(const DeliveryReport& report) {
  const auto name = report.root.filename();
  // A root such as "/a/b/" has an empty last component, so the whole path is shown.
  if (!name.empty() && name != "." && name != "..") return text::lossy_utf8(name.native());
  return text::lossy_utf8(report.root.native());
}

}  // namespace quor_core::delivery::document
