// The dispatcher as the window's command handler: each call from the page is handed to
// `quor_app::dispatch`, and a name that is no command is answered with the shell's not-found text.
#pragma once

#include <memory>

#include "app/call.hpp"
#include "app/shell/bridge.hpp"

namespace quor_app {

// Keeps `app` by reference; it must outlive the handler.
[[nodiscard]] std::unique_ptr<shell::CommandHandler> dispatch_handler(AppHandle& app);

}  // namespace quor_app
