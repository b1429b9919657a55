// The cutdown run's progress messages, tagged by "type".
//
//   send_cutdown_progress(events, CutdownEvent{Measuring{}});   // {"type":"measuring"}
#pragma once

#include <cstdint>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::cutdowns {

struct Measuring {};
struct Rendering {
  double length = 0;  // seconds; written null when not finite
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(Rendering);
// "measuring", "rendering" (length, done, total), "writing" (done, total).
using CutdownEvent = std::variant<Measuring, Rendering, progress::Counted>;
QUOR_JSON_TAGGED(CutdownEvent);
// The send's outcome; callers drop a failure.
bool send_cutdown_progress(const Channel& channel, const CutdownEvent& event);

}  // namespace quor_app::cutdowns
