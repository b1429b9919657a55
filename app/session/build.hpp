// The session build's commands. Its progress messages are in `app/session/progress.hpp`.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// plan_build: what a session build of the scanned folder `root` would write, from `request`,
// without writing anything (the plan's JSON). Errors: the path checks' sentences, the scan's
// (scan the folder first), `kNotFullPath` for a template path that isn't a full path, and the planner's (a
// template that can't be used among them).
[[nodiscard]] Answer plan_build(Call& call);

// template_inspect: the template at `path` checked for `daw`, with the track each of `groups` goes
// to under `style`: {"template": {path, name, routes}, "sentence": the build notes' sentence}.
// Errors: the path check's sentences and the inspection's.
[[nodiscard]] Answer template_inspect(Call& call);

// cancel_build: asks the running writing job (a build, conversion, stems, copying organise or
// zip) to stop; null.
[[nodiscard]] Answer cancel_build(Call& call);

}  // namespace quor_app
