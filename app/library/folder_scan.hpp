// The folder scan's commands. Its progress messages are in `app/library/progress.hpp`.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// cancel_scan: asks the running folder or sample scan to stop; null.
[[nodiscard]] Answer cancel_scan(Call& call);

}  // namespace quor_app
