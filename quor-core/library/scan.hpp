// Folder scanning helpers shared by the library index and the metadata table.
#pragma once

#include <filesystem>
#include <string>

namespace quor_core::scan {

// `path` relative to `root`, its components joined by "/" (invalid UTF-8 shown as U+FFFD); a path
// that is not under the root is written whole. Only the spelling is compared; nothing is resolved.
[[nodiscard]] std::string relative(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quor_core::scan
