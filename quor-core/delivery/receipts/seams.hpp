// Stand-ins for what receipts use but the engine doesn't have yet: the plain lines of a
// specification's rules, which the delivery document makes. Each gives that operation's own
// "nothing"; once the real operation exists, its stand-in here goes.
#pragma once

#include <string>
#include <vector>

#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::seam {

// The specification's rules in plain lines; none until the delivery document exists.
[[nodiscard]] std::vector<std::string> spec_lines(const spec::DeliverySpec& spec);

}  // namespace quor_core::delivery::seam
