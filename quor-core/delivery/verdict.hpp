// The one-line verdict of a check and the name a checked folder is shown under, for receipts,
// documents, batch summaries, watch logs and the audit log.
#pragma once

#include <string>

#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::document {

// The summary's headline; for a report without one, "Doesn't meet the spec: {} rule{} failed",
// "Doesn't meet the spec: part of it wasn't checked", "Meets the spec, with {} thing{} to check",
// "Meets the spec" or "Nothing to check".
[[nodiscard]] std::string verdict(const DeliveryReport& report);

// The last component of the report's root, or the whole root when it has no plain last name.
[[nodiscard]] std::string folder_name(const DeliveryReport& report);

}  // namespace quor_core::delivery::document
