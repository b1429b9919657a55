// The six audiobook retailer examples among the built-in specifications: each an ordinary delivery
// specification with audio rules, an audiobook block and the rules whose failures only warn (where
// the retailer only recommends a value, or the check is one Zelv adds).
//
//   auto books = audiobook::retailer_specs();   // the last six of spec::builtin()
#pragma once

#include <vector>

#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::audiobook {

// ACX / Audible, Apple Books (direct), Google Play Books, Kobo Writing Life, Spotify for Authors
// (Findaway) and Author's Republic, in that order: the built-in examples with an audiobook block.
[[nodiscard]] std::vector<spec::DeliverySpec> retailer_specs();

}  // namespace quor_core::delivery::audiobook
