// The delivery area's answers.
#pragma once

#include "app/call.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_app::delivery {

// A check's report in its own compact form; fails on a root that is not UTF-8.
[[nodiscard]] Answer respond_with_report(const quor_core::delivery::DeliveryReport& report);

}  // namespace quor_app::delivery
