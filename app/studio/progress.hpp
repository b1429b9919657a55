// The studio area's progress messages, tagged by "type": batch runs and watch-folder checks over
// several deliveries, each delivery's check steps sent inside them.
//
//   send_check_event(events, BatchEvent{DeliveryStarted{0, 2, "Episode 1"}});
//   // {"type":"delivery","index":0,"total":2,"name":"Episode 1"}
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::studio {

// Batch runs and watch-folder checks: "delivery" (index, total, name) as a delivery's check
// starts, "check" (event: the check's own message) while it runs, "done" (index, item) after it.
struct DeliveryStarted {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string name;
};
struct CheckStep {
  quor_core::delivery::CheckProgress event;
};
struct DeliveryDone {
  std::uint64_t index = 0;
  quor_core::delivery::batch::BatchItem item;
};
QUOR_JSON_RECORD(DeliveryStarted);
QUOR_JSON_RECORD(CheckStep);
QUOR_JSON_RECORD(DeliveryDone);
using BatchEvent = std::variant<DeliveryStarted, CheckStep, DeliveryDone>;
QUOR_JSON_TAGGED(BatchEvent);
// The send's outcome; callers drop a failure.
bool send_check_event(const Channel& channel, const BatchEvent& event);

// A batch or watch-folder check's own step, sent inside a "check" message.
void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);

}  // namespace quor_app::studio
