/*
 * Answers with an empty list for any specification it is given.
 */
#include "quor-core/delivery/receipts/seams.hpp"

namespace quor_core::delivery::seam {

std::vector<std::string> spec_lines(const spec::DeliverySpec&) { return {}; }

}  // namespace quor_core::delivery::seam
