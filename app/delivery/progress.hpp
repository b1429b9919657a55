// The delivery area's progress messages, tagged by "type": making a delivery pass and a delivery
// check's own steps. Batch runs and watch-folder checks send the studio area's
// (`app/studio/progress.hpp`).
//
//   send_fix_progress(events, FixEvent{progress::FileDone{2, 9, "Song.wav"}});
//   // {"type":"file","done":2,"total":9,"name":"Song.wav"}
#pragma once

#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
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

}  // namespace quor_app::delivery
