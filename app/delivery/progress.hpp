// The delivery area's progress messages, tagged by "type": making a delivery pass, a delivery
// check's own steps, and batch runs and watch-folder checks over several deliveries.
//
//   send_fix_progress(events, FixEvent{progress::FileDone{2, 9, "Song.wav"}});
//   // {"type":"file","done":2,"total":9,"name":"Song.wav"}
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::delivery {

struct Checking {};
struct Receipt {};
// Make it pass: "file" (done, total, name), "checking", "receipt".
using FixEvent = std::variant<progress::FileDone, Checking, Receipt>;
QUOR_JSON_TAGGED(FixEvent);
void send_fix_progress(const Channel& channel, const FixEvent& event);

// A delivery check's own messages: {"type":"reading",...} and {"type":"nullTest",...}.
void report_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);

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

}  // namespace quor_app::delivery
