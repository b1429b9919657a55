// The JSON-lines logs of cutdown learning (the user's choices, the marks of what they heard): one
// compact record per line, appended to while under their cap and rewritten whole, newest entries
// kept, once the cap is reached. Writers of one log take turns, within this process and across
// processes, so a rewrite never loses a line another writer was appending.
//
//   QUOR_TRY_VOID(logs::add(path, {line}, 5000, [](std::string_view l) { return reads(l); }));
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::cutdown::logs {

// The lines of the log (a "\r" before the line feed dropped; empty lines kept out). A missing or
// unreadable log has none.
[[nodiscard]] std::vector<std::string> read_lines(const std::filesystem::path& log);

// Adds `lines` (each without its line feed) to the log. `reads` tells a line that parses; only
// those count towards `cap`. While the parsed lines and the new ones fit the cap, the new lines
// are appended; otherwise the newest `cap` of them are written to a temporary file of this write
// alone, synced and renamed over the log (the old log stays as it was on failure). Errors: Io at
// the log's folder when it cannot be made, at the log when it cannot be appended to or replaced.
[[nodiscard]] Result<void> add(const std::filesystem::path& log, const std::vector<std::string>& lines,
                               std::size_t cap, const std::function<bool(std::string_view)>& reads);

}  // namespace quor_core::cutdown::logs
