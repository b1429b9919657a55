// "Make it pass" records: the fix plan that `fix_plan` answers with and `fix_run` reads back, and
// the fix record that says what a fixed copy holds (in the copy's marker file and in its receipt).
//
//   auto plan = json::read_value<fix::FixPlan>(args.plan);        // the "plan" argument
//   auto text = fix::marker_text(record, plan.spec_name, plan.spec_revision);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::fix {

// What a fixed copy was made from and what was done to it. Written in this key order: "from",
// "changes", "leftToYou", "coming"; "coming" may be missing when read (then empty).
struct FixRecord {
  std::string from;
  std::vector<std::string> changes;
  std::vector<std::string> left_to_you;
  std::vector<std::string> coming;  // plain sentences, unlike the plan's coming versions
  friend bool operator==(const FixRecord&, const FixRecord&) = default;
};
QUOR_JSON_RECORD(FixRecord);

// The text of ".zelv/Make it pass.json": {"plan": record, "spec": ..., "specRevision": ...}, pretty,
// keys in byte order at every level. Cannot fail for these types.
[[nodiscard]] std::string marker_text(const FixRecord& record, std::string_view spec_name,
                                      std::uint32_t spec_revision);

}  // namespace quor_core::delivery::fix
