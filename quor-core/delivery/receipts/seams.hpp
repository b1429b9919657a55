// Stand-ins for what receipts and intake use but the engine doesn't have yet: the plain lines of a
// specification's rules, and whether two specifications are one and which revisions lie between
// them. Each gives that operation's own "nothing" (no lines) or what it is sure of (no changes
// named); once the real operation exists, its stand-in here goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/revisions.hpp"
#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::seam {

// The specification's rules in plain lines; none until the delivery document exists.
[[nodiscard]] std::vector<std::string> spec_lines(const spec::DeliverySpec& spec);

// Whether the receipt's specification and `yours` are one specification: equal non-empty ids, or,
// when either id is empty, names equal after trimming and ignoring ASCII letter case.
[[nodiscard]] bool same_spec(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours);
// The revisions between the receipt's specification and `yours` when it is an older revision of
// it: the names, the revision numbers and the change-log entries between them; which rules changed
// isn't worked out yet, so no change is named. None otherwise.
[[nodiscard]] std::optional<revisions::RevisionGap> gap(const spec::DeliverySpec& theirs,
                                                        const spec::DeliverySpec& yours);

}  // namespace quor_core::delivery::seam
