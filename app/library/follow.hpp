// After a tidy moved files of a scanned folder (or moved them back), the three records that name
// them by place follow: the folder's scan result in memory, its analysis cache and the favourites.
// The files are not read again, and each keeps its id.
//
//   follow(app, root, log.moves);    // nothing reported; a folder not scanned in this run is left
#pragma once

#include <filesystem>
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
// lock throughout so that no command sees a folder half updated. Nothing when there are no moves,
// the folder wasn't scanned in this run or the lock is unusable; failed writes are not reported.
void follow(AppHandle& app, const std::filesystem::path& folder,
            const std::vector<quor_core::tidy::TidyMove>& moves);

}  // namespace quor_app
