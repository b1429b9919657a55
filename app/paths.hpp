// The check every path argument passes before a command touches it: a full path to something that
// is there, answered in its canonical form (links, "." and ".." resolved).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quor_app {

inline constexpr std::string_view kNotFullPath = "That location isn't a full path Zelv can open.";
inline constexpr std::string_view kNotFound =
    "That folder or file can't be found. It may have been moved or the drive disconnected.";

// Errors: `kNotFullPath` for an empty text or one not beginning with "/"; `kNotFound` when the
// path does not resolve.
[[nodiscard]] std::expected<std::filesystem::path, std::string> checked_path(std::string_view path);

}  // namespace quor_app
