// Handing files, folders and links to other applications: the desktop's default application for
// each (xdg-open), the mail composer (xdg-email), and the file browser showing a file. The program
// is started with an argument list, never through a shell; an opener is given a moment to fail.
// The waits are short but real: the commands that call these run on the worker pool.
#pragma once

#include <filesystem>
#include <string_view>

#include "quor-core/base/error.hpp"

namespace quor_app::shell {

// Opens a file, a folder or a URL in its default application. Fails with a message error when the
// opener can't be started, or gives up within a moment (no application takes the file or link),
// with the opener's own reason (`quor_core::platform::open_in_default_app`).
[[nodiscard]] quor_core::Result<void> open_in_default_app(std::string_view target);

// Opens the mail composer with a "mailto:" URL, not waiting for it. Fails with a message error when
// it can't be started.
[[nodiscard]] quor_core::Result<void> compose_mail(std::string_view mailto_url);

// Shows `item` selected in a file-browser window: through the desktop's file-manager service on
// the session bus when one answers, else by opening the folder that holds it (the root shows
// itself) with the system's opener, which is given a moment to fail. Errors: `QuorError::message`
// with the opener's own reason (`quor_core::platform::open_in_default_app`).
[[nodiscard]] quor_core::Result<void> show_in_file_browser(const std::filesystem::path& item);

}  // namespace quor_app::shell
