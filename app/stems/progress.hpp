// The stems run's progress messages, tagged by "type".
//
//   send_stems_event(events, progress::Counted{3, 6});   // {"type":"zipping","done":3,"total":6}
#pragma once

#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

// As a build: "started" (total), "file" (done, total, name), "finishing"; then "zipping" (done,
// total) while the optional zip is written.
using StemsEvent =
    std::variant<progress::Started, progress::FileDone, progress::Finishing, progress::Counted>;
void send_stems_event(const Channel& channel, const StemsEvent& event);

namespace progress {
QUOR_JSON_TAGGED(StemsEvent);
}  // namespace progress

}  // namespace quor_app
