// The delivery check commands: a delivery folder checked against the specification the interface
// sends, with the check's progress on the call's channel and an audit entry for the outcome; and
// the stop request every delivery job reads.
#pragma once

#include <atomic>

#include "app/call.hpp"

namespace quor_app::delivery {

// The stop flag of every delivery job: cleared when a job starts, set by `delivery_cancel`.
extern std::atomic<bool> CANCEL;

// delivery_check: root (text), spec (a delivery specification), onEvent (channel). Answers the
// delivery report.
[[nodiscard]] Answer check(Call& call);

// delivery_cancel: sets the stop flag; null.
[[nodiscard]] Answer cancel(Call& call);

// delivery_examples: the built-in example specifications, as a JSON array in their fixed order.
[[nodiscard]] Answer examples(Call& call);

// delivery_report_csv: report (a delivery report). The CSV text as one JSON string; writes nothing.
[[nodiscard]] Answer report_csv(Call& call);

}  // namespace quor_app::delivery
