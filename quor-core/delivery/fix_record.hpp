// The record of a fixed copy: what it was made from and what was done to it, as the copy's own
// marker file and the delivery receipt written for it both keep it.
#pragma once

#include <string>
#include <vector>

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

}  // namespace quor_core::delivery::fix
