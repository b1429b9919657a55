// A delivery check's naming pattern: compiled once for the whole check and reused for every file
// name it tests.
//
//   const auto pattern = delivery::naming_regex_init(spec.naming.pattern);
//   if (pattern && !pattern->matches(stem)) ...
#pragma once

#include <optional>
#include <string_view>

#include "quor-core/delivery/spec/spec_naming.hpp"

namespace quor_core::delivery {

// The pattern compiled once for a check, or nothing when it doesn't compile (the reason is
// dropped: the specification's own consistency check reports it).
[[nodiscard]] std::optional<spec::NamingPattern> naming_regex_init(std::string_view pattern);

}  // namespace quor_core::delivery
