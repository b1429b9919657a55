// The session build's commands. Its progress messages are in `app/session/progress.hpp`.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// plan_build: what a session build of the scanned folder `root` would write, from `request`,
// without writing anything (the plan's JSON). Errors: the path checks' sentences, the scan's
// (scan the folder first), `kNotBuilt` for a request naming a DAW template, and the planner's.
[[nodiscard]] Answer plan_build(Call& call);

// cancel_build: asks the running writing job (a build, conversion, stems, copying organise or
// zip) to stop; null.
[[nodiscard]] Answer cancel_build(Call& call);

}  // namespace quor_app
