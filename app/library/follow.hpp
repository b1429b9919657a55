// After a tidy moved files of a folder (or moved them back), the three records that name them by
// place follow: the folder's scan result in memory, its analysis cache and the favourites. The
// files are not read again, and each keeps its id. A folder scanned in an earlier run has no scan
// result here, but its cache and the favourites still name the files it held, so they follow too.
//
//   follow(app, root, log.moves);    // nothing reported
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/call.hpp"
#include "app/state.hpp"
#include "quor-core/samples/tidy/tidy.hpp"

namespace quor_app {

// The folder's assets with each moved one under its new relative path (its absolute path and file
// name changed to match, everything else kept).
[[nodiscard]] FolderAssets follow_moves(const FolderAssets& assets, const std::filesystem::path& folder,
                                        const std::vector<quor_core::tidy::TidyMove>& moves);

// Brings the scan result, the cache and the favourites up to date in one step, holding the scans'
// lock throughout so that no command sees a folder half updated. For a folder not scanned in this
// run only a usable cache file and the favourites change. Nothing when there are no moves or the
// lock is unusable; failed writes are not reported.
void follow(AppHandle& app, const std::filesystem::path& folder,
            const std::vector<quor_core::tidy::TidyMove>& moves);

// The favourites of files that Zelv moved inside `folder` (a tidy, an in-place organise or their
// undo) name the new places; failures are not reported.
void follow_favourites(AppHandle& app, const std::filesystem::path& folder,
                       std::span<const quor_core::tidy::TidyMove> moves);

}  // namespace quor_app
