/*
 * Keeps one project file per folder in "Projects" under the data folder and answers the calls that
 * save, load, touch, list and forget projects. Each call for one folder gets its path first and
 * derives the file name from it, so the spelling of the path decides which file is used.
 * save_project and touch_project hold the file's lock from setting a foreign file aside until the
 * write, and each keeps what the other one stores: choices or opening facts. The recent list is
 * not stored anywhere; it is worked out from the project files on each call.
 */
#include "app/library/projects.hpp"

#include <fmt/format.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/library.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

std::string plain(std::error_code ec) {
  return quor_core::error::plain_io(quor_core::error::IoError::from_error_code(ec));
}

// The test write_project_file hands on to tell a readable project file from a damaged one.
bool reads(std::string_view text) { return project_from_text(text).has_value(); }

// The folder a recent-list row names, as the row spells it: the canonical path the file was named
// from. It need not exist any more, so it is neither resolved nor respelt.
[[gnu::noinline]] std::expected<fs::path, std::string> forget_root(std::string_view text) {
  // A relative path would name a file no saved folder has, so it is refused before a name is
  // derived from it.
  if (!text.starts_with('/')) return std::unexpected(std::string(kForgetNotFullPath));
  return fs::path(text);
}

// A project file that reads but names another folder (edited by hand, or copied from elsewhere)
// holds someone's choices all the same: it goes aside, like a damaged one, before this folder's
// project takes its name. Errors: the sentence of a failed move.
std::expected<void, std::string> set_aside_foreign(const fs::path& file, const fs::path& root) {
  // Text that does not read counts as ours here, because damaged files are left to
  // write_project_file and its own check. Only a project that reads and names another root is
  // moved.
  const auto ours = [&](std::string_view text) {
    auto project = project_from_text(text);
    return !project || quor_core::library::same_path(project->root, root);
  };
  auto moved = quor_core::record_file::set_aside_damaged_json(file, quor_core::files::kForeignFileCap, ours);
  if (!moved) {
    const auto& e = moved.error();
    return std::unexpected("Couldn't save your changes: " + (e.kind() == quor_core::error::ErrorKind::Io
                                                                 ? quor_core::error::plain_io(e.io_source())
                                                                 : e.display()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> project_file_path(const AppHandle& app, const fs::path& folder) {
  auto data = data_dir(app);
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  return *data / "Projects" / folder_file_name(folder);
}

// A missing, an unreadable and a damaged file all give none, so callers cannot tell them apart and
// treat each as "nothing stored".
std::optional<ProjectFile> read_project_file(const fs::path& file) {
  auto bytes = quor_core::files::read_text(file, quor_core::files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  auto project = project_from_text(*bytes);
  if (!project) return std::nullopt;
  return std::move(*project);
}

std::expected<void, std::string> write_project_file(const fs::path& file, const ProjectFile& project) {
  if (!file.has_parent_path()) return std::unexpected(std::string(kNoDataFolder));
  std::error_code ec;
  // Succeeds when the folder is already there, so only a real failure sets ec.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("Couldn't create Zelv's data folder: " + plain(ec));
  // The text is made before the file is locked or touched: a project that cannot be written, such
  // as one with a root that is not UTF-8, leaves the stored file as it was.
  auto text = project_text(project);
  if (!text) return std::unexpected("Couldn't save your changes: " + text.error().text());
  // save_project and touch_project already hold this lock when they get here, so lock_target has
  // to let the same thread take it again.
  const auto held = quor_core::files::lock_target(file);
  auto written =
      quor_core::record_file::write_over_damaged_json(file, quor_core::files::kForeignFileCap, reads, *text);
  if (!written) {
    const auto& e = written.error();
    const std::string why =
        e.kind() == quor_core::error::ErrorKind::Io ? quor_core::error::plain_io(e.io_source()) : e.display();
    return std::unexpected("Couldn't save your changes: " + why);
  }
  return {};
}

// Stores the user's choices without marking the folder as opened: a folder that was only saved has
// no opening time and stays out of the recent list.
Answer save_project(Call& call) {
  QUOR_TRY_ANSWER(auto sent, call.arg<ProjectFile>("project"));
  QUOR_TRY_ANSWER(auto root, checked_path(sent.root.native()));
  QUOR_TRY_ANSWER(auto file, project_file_path(call.app(), root));
  // The stored facts of when it was opened survive; the rest is what the user sent.
  const auto held = quor_core::files::lock_target(file);
  // Must come before the read below; otherwise another folder's opening time and counts would be
  // taken over as this one's.
  if (auto aside = set_aside_foreign(file, root); !aside) return std::unexpected(aside.error());
  // Uses the checked root, not the spelling that was sent, and leaves the sent meta behind.
  ProjectFile project{sent.version, root, std::move(sent.decisions), std::move(sent.clean), {}};
  if (auto stored = read_project_file(file)) project.meta = stored->meta;
  if (auto written = write_project_file(file, project); !written) return std::unexpected(written.error());
  return null_answer();
}

Answer load_project(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto file, project_file_path(call.app(), root));
  auto stored = read_project_file(file);
  // The file is named by a hash of the folder's path: only its own folder's project is answered.
  if (!stored || !quor_core::library::same_path(stored->root, root)) return null_answer();
  return json_answer(*stored);
}

// Records that the folder was opened, which is what brings it into the recent list. The choices
// already stored for it are carried over.
Answer touch_project(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto files, call.arg<std::uint32_t>("files"));
  QUOR_TRY_ANSWER(auto tracks, call.arg<std::uint32_t>("tracks"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(auto file, project_file_path(call.app(), root));
  const auto held = quor_core::files::lock_target(file);
  if (auto aside = set_aside_foreign(file, root); !aside) return std::unexpected(aside.error());
  // With nothing stored, the folder starts at version 1 with no decisions and no clean-up choices.
  ProjectFile project;
  project.root = root;
  if (auto stored = read_project_file(file); stored && quor_core::library::same_path(stored->root, root))
    project = std::move(*stored);
  // Replaced as a whole, so the time and both counts always belong to the same opening.
  project.meta = ProjectMeta{quor_core::platform::now_unix(), files, tracks};
  if (auto written = write_project_file(file, project); !written) return std::unexpected(written.error());
  return null_answer();
}

const quor_core::json::Table& json_table(const RecentProject*) {
  using R = RecentProject;
  // clang-format off
  static const quor_core::json::Record<R> t = quor_core::json::record<R>("RecentProject")
      .field<&R::root>("root")
      .field<&R::name>("name")
      .field<&R::last_opened>("lastOpened")
      .field<&R::files>("files")
      .field<&R::tracks>("tracks")
      .field<&R::exists>("exists");
  // clang-format on
  return t;
}

// Reads each project file in the folder, keeps those that were opened, and returns the newest
// first, at most kMostRecent of them.
std::vector<RecentProject> recent_projects(const fs::path& projects_folder) {
  std::vector<RecentProject> out;
  std::error_code ec;
  // A folder that cannot be listed, for instance because nothing was saved yet, gives an empty
  // list and no error.
  fs::directory_iterator it(projects_folder, ec);
  if (ec) return out;
  // increment(ec) reports a failure instead of throwing, and the rows gathered until then are
  // still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name_text = it->path().filename().native();
    // ".json" has five characters, so a file with nothing before the ending is skipped, while
    // "a.json" with six passes.
    if (name_text.size() <= 5 || !name_text.ends_with(".json")) continue;
    if (quor_core::record_file::is_set_aside_json(it->path())) continue;  // kept, no longer in use
    auto project = read_project_file(it->path());
    // Saved choices alone don't make a recent project: it must have been opened.
    if (!project || !project->meta.last_opened) continue;
    RecentProject row;
    row.root = project->root;
    const fs::path name = project->root.filename();
    // A root of "/" has no last part, so the whole path serves as its name.
    row.name = name.empty() ? project->root.native() : name.native();
    row.last_opened = project->meta.last_opened;
    row.files = project->meta.files;
    row.tracks = project->meta.tracks;
    std::error_code is_dir;
    // Any error counts as not there. The row stays in the list with exists false, so a folder that
    // is gone can still be shown and forgotten.
    row.exists = fs::is_directory(project->root, is_dir);
    out.push_back(std::move(row));
  }
  // Each row has an opening time, since the loop skipped projects without one, so reading it here
  // needs no check. Rows opened in the same second keep the order they were found in.
  std::ranges::stable_sort(out, std::greater<>(), [](const RecentProject& r) { return *r.last_opened; });
  // Cut only after sorting, so the oldest rows drop out and not whichever files were listed last.
  if (out.size() > kMostRecent) out.resize(kMostRecent);
  return out;
}

Answer list_projects(Call& call) {
  auto data = data_dir(call.app());
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  return json_answer(recent_projects(*data / "Projects"));
}

// Removes the project file, and with it the decisions and clean-up choices it holds; the user's
// folder itself is not touched.
Answer forget_project(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  // Takes the path as given where the other calls use checked_path, so a folder that no longer
  // exists can still be forgotten.
  QUOR_TRY_ANSWER(auto root, forget_root(root_text));
  QUOR_TRY_ANSWER(auto file, project_file_path(call.app(), root));
  // Keeps the removal from falling between the read and the write of a save or touch of the same
  // file.
  const auto held = quor_core::files::lock_target(file);
  if (::unlink(file.c_str()) != 0) {
    // Copied at once, because later calls may change errno before the message is built.
    const int err = errno;
    if (err == ENOENT) return null_answer();  // nothing to forget is forgotten
    return std::unexpected(
        fmt::format("Couldn't remove it from the list: {} (os error {})", std::strerror(err), err));
  }
  return null_answer();
}

}  // namespace quor_app
