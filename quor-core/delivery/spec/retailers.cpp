/*
 * Selects the built-in specifications that hold an audiobook block by erasing the others from a
 * fresh copy, keeping their order.
 */
#include "quor-core/delivery/spec/retailers.hpp"

#include "quor-core/delivery/spec/examples.hpp"

namespace quor_core::delivery::audiobook {

std::vector<spec::DeliverySpec> retailer_specs() {
  auto out = spec::builtin();
  std::erase_if(out, [](const spec::DeliverySpec& s) { return !s.audiobook; });
  return out;
}

}  // namespace quor_core::delivery::audiobook
