// The session build's commands. Its progress messages are in `app/session/progress.hpp`.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// cancel_build: asks the running writing job (a build, conversion, stems, copying organise or
// zip) to stop; null.
[[nodiscard]] Answer cancel_build(Call& call);

}  // namespace quor_app
