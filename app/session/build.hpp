// The session build's commands. Its progress messages are in `app/session/progress.hpp`.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// plan_build: what a session build of the scanned folder `root` would write, from `request`,
// without writing anything (the plan's JSON). Errors: the path checks' sentences, the scan's
// (scan the folder first), `kNotFullPath` for a template path that isn't a full path, "Choose a
// folder outside the stems folder: Zelv never writes into it." for a destination that is `root` or
// lies inside it, and the planner's (a template that can't be used among them).
[[nodiscard]] Answer plan_build(Call& call);

// run_build: plans again and writes the session into a staging folder beside the destination,
// then moves it into place; progress on "onEvent". Errors: the checks' and planner's sentences,
// "A build is already running.", the space sentence, the build's own.
[[nodiscard]] Answer run_build(Call& call);

// undo_build: removes what a build wrote into `outDir`, by its record ({removed, folderKept}).
[[nodiscard]] Answer undo_build(Call& call);

// plan_convert: what converting the scanned folder `root` by `request` would write.
[[nodiscard]] Answer plan_convert(Call& call);

// run_convert: writes the conversion; "file" progress on "onEvent". Errors: the checks' and
// planner's sentences, "A build or conversion is already running.", the conversion's own.
[[nodiscard]] Answer run_convert(Call& call);

// cancel_build: asks the running writing job (a build, conversion, stems, copying organise or
// zip) to stop, and ends the calls a Pro Tools build waits on; null.
[[nodiscard]] Answer cancel_build(Call& call);

}  // namespace quor_app
