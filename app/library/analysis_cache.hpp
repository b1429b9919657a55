// Each scanned folder's result kept twice: in memory for the commands that work on a scanned folder
// (`assets_for`), and on disk, one analysis cache per folder in the app's data folder, so that the
// next scan (before or after a restart) takes unchanged files over instead of reading them again.
// A cache is used only by the build that wrote it with the same shipped models.
//
//   FolderAssets previous = load_cache(app, root);     // empty when missing, stale or damaged
//   save_cache(app, root, assets);                     // failures only cost the next scan time
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/state.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"

namespace quor_app {

inline constexpr std::uint32_t kCacheVersion = 7;
// Identifies this build's analysis; a change makes every cache unusable.
inline constexpr std::string_view kAnalysisId = "1b66a56f5c46cb5e";
inline constexpr std::string_view kScanFirst = "Scan the folder first.";
inline constexpr std::string_view kScansUnavailable =
    "Zelv's scan results are unavailable. Scan the folder again.";

// One cache file.
struct AnalysisCache {
  std::uint32_t version = kCacheVersion;
  std::string build;
  std::filesystem::path root;
  quor_core::model::AssetMap assets;  // by relative path
};
QUOR_JSON_RECORD(AnalysisCache);

// 16 lowercase hex digits over every file below `models` (relative paths and contents in path
// order): any changed, renamed or added file changes it. An empty or missing folder gives the hash
// of nothing.
[[nodiscard]] std::string models_fingerprint_of(const std::filesystem::path& models);
// The fingerprint of the shipped models folder, computed once per process ("no-models" when the
// program's resource folder can't be found); callers during the computation wait for it.
[[nodiscard]] const std::string& models_fingerprint();
// kAnalysisId + "+" + the models fingerprint.
[[nodiscard]] std::string build_stamp();

// "<24 hex digits>.json": the first 24 digits of the BLAKE3 hash of the folder's path text. The
// project files use the same name in their own folder.
[[nodiscard]] std::string folder_file_name(const std::filesystem::path& folder);
// "<data>/Analysis/<folder_file_name>"; none when the data folder can't be found.
[[nodiscard]] std::optional<std::filesystem::path> analysis_cache_path(const AppHandle& app,
                                                                       const std::filesystem::path& folder);

// The cached assets of `folder`; empty when the file is missing, unreadable, of another version,
// build or folder. `stamp` is the build stamp to match (the current one by default).
[[nodiscard]] FolderAssets load_cache(const AppHandle& app, const std::filesystem::path& folder,
                                      std::optional<std::string> stamp = std::nullopt);
// Replaces the folder's cache whole; failures are silent.
void save_cache(const AppHandle& app, const std::filesystem::path& folder, const FolderAssets& assets,
                std::optional<std::string> stamp = std::nullopt);

// A copy of every asset of the folder's last finished scan in this run. Errors: `kScanFirst`,
// `kScansUnavailable` when an earlier holder of the results failed.
[[nodiscard]] std::expected<std::vector<quor_core::model::Asset>, std::string> assets_for(
    AppState& state, const std::filesystem::path& folder);

}  // namespace quor_app
