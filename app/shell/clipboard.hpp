// The window's clipboard: a file offered to the applications that paste, served by the window's
// main loop. Installed as the clipboard holder of shell/handover.hpp when the window starts.
#pragma once

#include <string>

#include "quor-core/base/error.hpp"

namespace quor_app::shell {

// Offers `uri_list` (a "text/uri-list" body) on the clipboard through the main loop, which holds it
// until another owner takes the clipboard; waits up to five seconds for the loop to take it.
// Errors: Message when there is no display or the main loop doesn't take it in time.
[[nodiscard]] quor_core::Result<void> hold_on_clipboard(std::string uri_list);

}  // namespace quor_app::shell
