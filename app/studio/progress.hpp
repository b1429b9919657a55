// The studio area's progress messages. A batch run or a watch-folder check sends the delivery
// area's batch messages (`app/delivery/progress.hpp`); a check's own step goes inside one of them.
#pragma once

#include "app/call.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_app::studio {

// A batch or watch-folder check's own step, sent inside a "check" message.
void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event);

}  // namespace quor_app::studio
