// Whole-file writes and reads of the program's own record files whose temporary and set-aside
// names are fixed ("favourites.json.tmp", "journal.json.partial", "collections.damaged.json"),
// beside the files module's general ones.
//
//   QUOR_TRY_VOID(record_file::write_through(file, file.parent_path() / "favourites.json.tmp", text));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/error.hpp"

namespace quor_core::record_file {

// Writes `bytes` to `temp` (a stale file or link left there by an earlier run is removed first),
// syncs it, renames it over `target` and syncs the folder. On failure `temp` is removed and an
// existing target is left as it was. Errors: Io at `temp` or `target`.
[[nodiscard]] Result<void> write_through(const std::filesystem::path& target,
                                         const std::filesystem::path& temp, std::string_view bytes);

// The whole text of a record file, or none when it is not there. Errors: Io; Message when it
// is past `max_bytes`.
[[nodiscard]] Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes);

// `file` with its last extension replaced: "a.json" with "damaged.json" gives "a.damaged.json",
// with "json.tmp" gives "a.json.tmp".
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& file,
                                                   std::string_view extension);

// Before a file that does not read is written over, it is moved aside so that nothing in it is
// lost: when `file` is there and `reads` refuses its text, it is renamed to `damaged` (or, when
// that is taken by an earlier one, to the same name with " 2", " 3" ... before the extension)
// and the new name is returned; none when the file is missing or reads. Errors: Io.
[[nodiscard]] Result<std::optional<std::filesystem::path>> set_aside_unreadable(
    const std::filesystem::path& file, const std::filesystem::path& damaged, std::uint64_t max_bytes,
    const std::function<bool(std::string_view)>& reads);

}  // namespace quor_core::record_file
