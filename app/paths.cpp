#include "app/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/shell/assets.hpp"

namespace quor_app {
namespace {

std::optional<std::filesystem::path> real_path(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::filesystem::path(real.get());
}

}  // namespace

std::expected<std::filesystem::path, std::string> checked_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string(kNotFullPath));
  auto real = real_path(path);
  if (!real) return std::unexpected(std::string(kNotFound));
  return *real;
}

std::expected<std::filesystem::path, std::string> checked_save_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string(kNotSavePath));
  const std::filesystem::path given{std::string(path)};
  const std::filesystem::path name = given.filename();
  const std::string plain = name.native();
  // "/", "/folder/", "/a/." and "/a/.." name no file to write.
  if (plain.empty() || plain == "." || plain == ".." || !given.has_parent_path())
    return std::unexpected(std::string(kNotSavePath));
  auto parent = real_path(given.parent_path().native());
  if (!parent) return std::unexpected(std::string(kSaveFolderNotFound));
  return *parent / name;
}

void allow_playback(player::PlayerState& player, const std::filesystem::path& folder) {
  shell::asset_scope().allow(folder);
  // The player is handed resolved paths, so a folder reached through a link counts under the name
  // it resolves to as well (a relative name is never resolved against the working folder).
  std::vector<std::filesystem::path> names{folder};
  if (folder.is_absolute()) {
    if (auto real = real_path(folder.native()); real && !std::ranges::equal(*real, folder))
      names.push_back(std::move(*real));
  }
  auto record = player.record.lock();
  if (!record) return;  // a holder failed: the folder stays unplayable
  auto& roots = (*record)->allowed_roots;
  for (auto& name : names) {
    const bool listed = std::ranges::any_of(
        roots, [&](const std::filesystem::path& root) { return std::ranges::equal(root, name); });
    if (!listed) roots.push_back(std::move(name));
  }
}

std::expected<Busy, std::string> begin_moving(AppState& state) {
  auto claimed = Busy::take(state.moving);
  if (!claimed) return std::unexpected(std::string(kAlreadyMoving));
  // The scan claims its flag first and then looks at ours: one of the two always refuses.
  if (state.scanning.load(std::memory_order_acquire)) return std::unexpected(std::string(kScanReading));
  return std::move(*claimed);
}

std::filesystem::path resource_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path installed = exe.parent_path().parent_path() / "share" / "zelv-audio";
  if (fs::is_directory(installed, ec)) return installed;
  return exe.parent_path();
}

std::string_view extension_of(std::string_view name) {
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  const std::string_view ext = extension_of(name);
  if (ext == extension) return path;
  // A name ending in a bare "." ("new.") has an empty extension, which is replaced like any other.
  const bool bare_dot = ext.empty() && name.size() > 1 && name.back() == '.' && name != "..";
  const std::string stem = ext.empty() && !bare_dot ? name : name.substr(0, name.size() - ext.size() - 1);
  return path.parent_path() / fmt::format("{}.{}", stem, extension);
}

std::expected<void, std::string> adjusted_target_free(const std::filesystem::path& confirmed,
                                                      const std::filesystem::path& target) {
  std::error_code ec;
  if (target == confirmed || !std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return {};
  return std::unexpected(
      fmt::format("A file named \"{}\" is already there and saving would replace it. Choose that name in the "
                  "save dialog if "
                  "you mean to replace it, or choose another name.",
                  target.filename().string()));
}

}  // namespace quor_app
