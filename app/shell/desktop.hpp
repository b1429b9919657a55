// Handing files, folders and links to other applications: the desktop's default application for
// each (xdg-open), the mail composer (xdg-email), and the file browser showing a file. The program
// is started with an argument list, never through a shell, and is not waited for.
#pragma once

#include <filesystem>
#include <string_view>

#include "quor-core/base/error.hpp"

namespace quor_app::shell {

// Opens a file, a folder or a URL in its default application. Fails with a message error when the
// opener can't be started.
[[nodiscard]] quor_core::Result<void> open_in_default_app(std::string_view target);

// Opens the mail composer with a "mailto:" URL. Fails as `open_in_default_app`.
[[nodiscard]] quor_core::Result<void> compose_mail(std::string_view mailto_url);

// Shows the folder that holds `file` in the file browser. Fails as `open_in_default_app`.
[[nodiscard]] quor_core::Result<void> show_in_file_browser(const std::filesystem::path& file);

}  // namespace quor_app::shell
