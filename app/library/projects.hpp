// A folder's project file in the app's data folder ("Projects/<24 hex digits>.json", named as the
// folder's analysis cache): saving the user's decisions, noting when the folder was opened, and
// forgetting a folder so it leaves the recent list.
//
//   QUOR_TRY_ANSWER(auto file, project_file_path(app, root));
//   auto stored = read_project_file(file);            // none: missing or unreadable
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/library/project_file.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

inline constexpr std::string_view kNoDataFolder = "Zelv couldn't find its data folder.";
inline constexpr std::string_view kForgetNotFullPath = "That location isn't a full path.";

[[nodiscard]] std::expected<std::filesystem::path, std::string> project_file_path(
    const AppHandle& app, const std::filesystem::path& folder);
[[nodiscard]] std::optional<ProjectFile> read_project_file(const std::filesystem::path& file);
// Replaces the file whole (its own temporary, then a rename), one writer of it at a time; a file
// that is there but doesn't read is first set aside as "<name>.damaged.json".
[[nodiscard]] std::expected<void, std::string> write_project_file(const std::filesystem::path& file,
                                                                  const ProjectFile& project);

// save_project: project. Keeps the stored "meta"; null. A file under the folder's name that names
// another folder is set aside as "<name>.damaged.json" first, as touch_project does.
[[nodiscard]] Answer save_project(Call& call);
// load_project: root. The folder's saved project; null when it was never saved, its project file
// doesn't read, or the file belongs to another folder. Errors: the path check's sentence,
// kNoDataFolder.
[[nodiscard]] Answer load_project(Call& call);
// touch_project: root, files, tracks. Notes that the folder was opened now; null. A project file
// that doesn't read, or names another folder, is set aside as "<name>.damaged.json" and a new
// project started.
[[nodiscard]] Answer touch_project(Call& call);
// One row of the recent-projects list: keys "root", "name", "lastOpened", "files", "tracks",
// "exists"; the three counts null when the project file has none.
struct RecentProject {
  std::filesystem::path root;
  std::string name;  // the folder's last name, or the whole path when it has none
  std::optional<std::uint64_t> last_opened;
  std::optional<std::uint32_t> files;
  std::optional<std::uint32_t> tracks;
  bool exists = false;  // the folder is there now
  friend bool operator==(const RecentProject&, const RecentProject&) = default;
};
QUOR_JSON_RECORD(RecentProject);

inline constexpr std::size_t kMostRecent = 20;

// The projects of "<data>/Projects" ("*.json" files that read as project files and were opened at
// least once), last opened first (listing order kept among equals), at most kMostRecent.
[[nodiscard]] std::vector<RecentProject> recent_projects(const std::filesystem::path& projects_folder);

// list_projects: the recent-projects list. Error: kNoDataFolder.
[[nodiscard]] Answer list_projects(Call& call);

// forget_project: root, taken as it arrives (the recent list's own spelling). Deletes the folder's
// project file; null, also when there was none.
[[nodiscard]] Answer forget_project(Call& call);

}  // namespace quor_app
