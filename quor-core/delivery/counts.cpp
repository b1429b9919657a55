/*
 * Gives the JSON layer the key for each of the five counters, and fills those counters in one pass
 * over a check's rule results.
 */
#include "quor-core/delivery/counts.hpp"

#include "quor-core/delivery/rule.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

// The unnamed pointer only selects this overload by type; the table is built on the first call and
// shared by later ones.
const json::Table& json_table(const Counts*) {
  // clang-format off
  static const json::Record<Counts> t = json::record<Counts>("Counts")
      .field<&Counts::pass>("pass")
      .field<&Counts::fail>("fail")
      .field<&Counts::warn>("warn")
      .field<&Counts::not_checked>("notChecked")
      .field<&Counts::fail_warning_only>("failWarningOnly").defaulted();
  // clang-format on
  return t;
}

Counts tally(std::span<const RuleResult> results) noexcept {
  Counts counts;
  for (const auto& r : results) {
    switch (r.outcome) {
      case Outcome::Pass: ++counts.pass; break;
      // Severity matters for this outcome alone: a Warn of a WarningOnly rule still adds to warn.
      case Outcome::Fail:
        (r.severity == spec::Severity::WarningOnly ? counts.fail_warning_only : counts.fail) += 1;
        break;
      case Outcome::Warn: ++counts.warn; break;
      case Outcome::NotChecked: ++counts.not_checked; break;
    }
  }
  return counts;
}

}  // namespace quor_core::delivery
