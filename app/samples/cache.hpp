// A scanned sample library's items kept twice: in memory (the application state's sample table)
// for the organise and duplicate commands, and on disk, one cache file per library in the app's
// data folder, so that a later scan, in this run or after a restart, reuses every unchanged file.
// A cache is used only by the build that wrote it with the same shipped models.
//
//   FolderSamples previous = library_mode::load_sample_cache(app, root);   // empty when unusable
//   library_mode::save_sample_cache(app, root, items);                      // failures only cost time
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/state.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/samples/organise/organise_request.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/stems/request.hpp"

namespace quor_app::library_mode {

inline constexpr std::uint32_t kSampleCacheVersion = 8;
// Identifies this build's sample analysis; a change makes every sample cache unusable.
inline constexpr std::string_view kSampleAnalysisId = "3d06f83a0a6b506e";
inline constexpr std::string_view kScanLibraryFirst = "Scan the library first.";
inline constexpr std::string_view kSamplesUnavailable =
    "Zelv's results are unavailable. Scan the library again.";

// One cache file.
struct SampleCache {
  std::uint32_t version = kSampleCacheVersion;
  std::string build;
  std::filesystem::path root;
  quor_core::samples::ItemMap items;  // by relative path
};
QUOR_JSON_RECORD(SampleCache);

// kSampleAnalysisId + "+" + the models fingerprint.
[[nodiscard]] std::string sample_build_stamp();

// "<data>/Samples/<24 hex digits>.json"; none when the data folder can't be found.
[[nodiscard]] std::optional<std::filesystem::path> cache_path(const AppHandle& app,
                                                              const std::filesystem::path& root);

// The cached items of `root`; empty when the file is missing, too large, damaged, or of another
// version, build or folder. `stamp` is the build stamp to match (the current one by default).
[[nodiscard]] FolderSamples load_sample_cache(const AppHandle& app, const std::filesystem::path& root,
                                              std::optional<std::string> stamp = std::nullopt);
// Replaces the library's cache whole (written beside it and renamed over it, so overlapping saves
// never share a temporary); failures are silent and leave the previous file.
void save_sample_cache(const AppHandle& app, const std::filesystem::path& root, const FolderSamples& items,
                       std::optional<std::string> stamp = std::nullopt);

// The library's items from its last finished scan in this run, sorted by relative path byte by
// byte. Errors: `kScanLibraryFirst`, `kSamplesUnavailable` when an earlier holder of the table failed.
[[nodiscard]] std::expected<std::vector<quor_core::samples::SampleItem>, std::string> items_for(
    AppState& state, const std::filesystem::path& root);

// After files of a library moved (an in-place organise or its undo), its table entry, its cache
// and the favourites follow; for a library scanned only in an earlier run, a usable cache and the
// favourites. Nothing when there are no moves or the table is unusable.
void follow(AppHandle& app, const std::filesystem::path& root,
            std::span<const quor_core::tidy::TidyMove> moves);

// The request with a copy's destination replaced by its checked path; an in-place request as it is.
// Errors: the sentence of `checked_path`.
[[nodiscard]] std::expected<quor_core::samples::OrganiseRequest, std::string> checked_request(
    quor_core::samples::OrganiseRequest request);
[[nodiscard]] std::expected<quor_core::stems::StemsRequest, std::string> checked_stems(
    quor_core::stems::StemsRequest request);

// The sample table's key for a library: the path without a trailing separator, so "/a/b/" and
// "/a/b" are one entry.
[[nodiscard]] std::filesystem::path table_key(const std::filesystem::path& root);

}  // namespace quor_app::library_mode
