// How the rule results of one check ended, counted by outcome. The same five counters travel in
// the delivery report, in every receipt and in every batch item, always with all five keys:
//
//   {"pass":12,"fail":1,"warn":2,"notChecked":0,"failWarningOnly":1}
//
// A failed result is counted once: under "failWarningOnly" when its rule weighs as a warning
// only, under "fail" otherwise. On reading, the first four are required and "failWarningOnly" is
// 0 when missing; the array form holds four or five numbers.
#pragma once

#include <cstdint>
#include <span>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery {

struct RuleResult;

struct Counts {
  std::uint64_t pass = 0;
  std::uint64_t fail = 0;  // failures of must-pass rules only
  std::uint64_t warn = 0;
  std::uint64_t not_checked = 0;
  std::uint64_t fail_warning_only = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};
QUOR_JSON_RECORD(Counts);

// The counts of a list of rule results, each counted once by its outcome and weight.
[[nodiscard]] Counts tally(std::span<const RuleResult> results) noexcept;

}  // namespace quor_core::delivery
