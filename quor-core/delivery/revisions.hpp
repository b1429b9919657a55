// What changed in a delivery specification between two of its revisions: the revision a sender
// checked against and the one used here (an intake's "revision"), or a newer revision found for a
// given specification. All six keys are always written and required on reading; null in place of
// the whole record is no gap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor-core/delivery/spec.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::revisions {

struct RevisionGap {
  std::string name;  // the specification's name
  std::string id;
  std::uint32_t from = 0;             // the older revision
  std::uint32_t to = 0;               // the newer one
  std::vector<std::string> changes;   // one sentence each
  std::vector<spec::SpecChange> log;  // the change-log entries between the two
};
QUOR_JSON_RECORD(RevisionGap);

// One sentence per rule whose setting differs between `earlier` and `edited`; empty when none
// does. The comparison of revisions isn't built yet, so this names no change for now.
[[nodiscard]] std::vector<std::string> rule_changes(const spec::DeliverySpec& earlier,
                                                    const spec::DeliverySpec& edited);

}  // namespace quor_core::delivery::revisions
