// A folder's project file in the app's data folder ("Projects/<24 hex digits>.json", named as the
// folder's analysis cache): saving the user's decisions, noting when the folder was opened, and
// forgetting a folder so it leaves the recent list.
//
//   QUOR_TRY_ANSWER(auto file, project_file_path(app, root));
//   auto stored = read_project_file(file);            // none: missing or unreadable
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/library/project_file.hpp"

namespace quor_app {

inline constexpr std::string_view kNoDataFolder = "Zelv couldn't find its data folder.";
inline constexpr std::string_view kForgetNotFullPath = "That location isn't a full path.";
inline constexpr std::string_view kNotInRecent = "That folder isn't in the recent list.";

[[nodiscard]] std::expected<std::filesystem::path, std::string> project_file_path(
    const AppHandle& app, const std::filesystem::path& folder);
[[nodiscard]] std::optional<ProjectFile> read_project_file(const std::filesystem::path& file);
// Replaces the file whole (its own temporary, then a rename), one writer of it at a time; a file
// that is there but doesn't read is first set aside as "<name>.damaged.json".
[[nodiscard]] std::expected<void, std::string> write_project_file(const std::filesystem::path& file,
                                                                  const ProjectFile& project);

// save_project: project. Keeps the stored "meta"; null.
[[nodiscard]] Answer save_project(Call& call);
// touch_project: root, files, tracks. Notes that the folder was opened now; null.
[[nodiscard]] Answer touch_project(Call& call);
// forget_project: root. Deletes the folder's project file; null. "/a/b/" names the same folder as
// "/a/b". Error: kNotInRecent when there was no project file.
[[nodiscard]] Answer forget_project(Call& call);

}  // namespace quor_app
