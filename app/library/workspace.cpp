#include "app/library/workspace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/answers.hpp"
#include "app/paths.hpp"
#include "app/shell/desktop.hpp"
#include "app/state.hpp"
#include "quor-core/analysis/analyse.hpp"
#include "quor-core/model/asset.hpp"

namespace quor_app {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The user's home folder, when the environment names a full path.
std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

// The user's desktop: the folder the desktop session names, else "Desktop" in the home folder.
std::optional<std::filesystem::path> desktop_folder() {
  if (const char* named = std::getenv("XDG_DESKTOP_DIR");
      named != nullptr && named[0] == '/' && is_folder(named))
    return std::filesystem::path(named);
  if (auto home = home_folder(); home && is_folder(*home / "Desktop")) return *home / "Desktop";
  return std::nullopt;
}

}  // namespace

Answer reveal(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  // An opener that fails does so a moment after it starts: its failure is the answer.
  if (auto shown = shell::show_in_file_browser(checked); !shown)
    return std::unexpected(fmt::format("Couldn't show it: {}", shown.error().display()));
  return null_answer();
}

Answer default_destination(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(bool from_zip, call.arg<bool>("fromZip"));
  QUOR_TRY_ANSWER(auto checked, checked_path(root));
  if (!from_zip) {
    const std::filesystem::path parent = checked.parent_path();
    if (!parent.empty() && parent != checked && is_folder(parent)) return path_to_json_response(parent);
  }
  if (auto desktop = desktop_folder()) return path_to_json_response(*desktop);
  if (auto home = home_folder(); home && is_folder(*home)) return path_to_json_response(*home);
  return std::unexpected(std::string("Choose where to save the session."));
}

Answer audio_waveform(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto points, call.optional_arg<std::uint64_t>("points"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  {
    auto record = call.player().record.lock();
    if (!record || !player::allowed((*record)->allowed_roots, checked))
      return std::unexpected(std::string(kNotOpenedFolder));
  }
  auto view = quor_core::probe::waveform_of(
      checked, static_cast<std::size_t>(std::min<std::uint64_t>(points.value_or(600), 1'000'000)));
  if (!view) return std::unexpected(view.error().display());
  auto waveform = quor_core::model::write_waveform(view->waveform);
  if (!waveform) return std::unexpected(std::string("Zelv couldn't draw this file's waveform."));
  const std::optional<double> secs = view->duration_secs;
  const std::string duration = secs && std::isfinite(*secs) ? fmt::format("{}", *secs) : "null";
  return fmt::format(R"({{"waveform":{},"durationSecs":{}}})", *waveform, duration);
}

Answer can_undo_tidy(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto checked, checked_path(root));
  (void)checked;
  // No tidy has written a journal in any folder yet, so there is nothing to undo.
  return json_answer(false);
}

}  // namespace quor_app
