// The folder scan's commands. Its progress messages are in `app/library/progress.hpp`.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quor_app {

inline constexpr std::string_view kScanRunning =
    "A scan is already running. Stop it or wait for it to finish.";
inline constexpr std::string_view kMovingFiles =
    "Zelv is moving files in place. Scan again once it has finished.";
inline constexpr std::string_view kFolderNotText =
    "The folder's path isn't text Zelv can read (it isn't UTF-8), so it can't be scanned. Rename it "
    "and scan again.";

// scan_folder: root (text), terms (the user's naming terms, optional), onEvent (channel). Scans the
// folder, taking unchanged files over from its previous scan (in memory, else its analysis cache),
// sends every scan event as a progress message, and answers the summary. A finished scan replaces
// the folder's results and its cache; a stopped one changes neither. Errors: the path check's
// sentence, `kFolderNotText`, `kScanRunning`, `kMovingFiles`, or why the folder can't be scanned.
[[nodiscard]] Answer scan_folder(Call& call);

// cancel_scan: asks the running folder or sample scan to stop; null.
[[nodiscard]] Answer cancel_scan(Call& call);

}  // namespace quor_app
