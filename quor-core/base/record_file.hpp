// Whole-file writes and reads of the program's own record files whose set-aside or partial names
// are fixed ("journal.json.partial", "collections.damaged.json"), beside the files module's
// general ones.
//
//   QUOR_TRY_VOID(record_file::write_through(file, file.parent_path() / "favourites.json.tmp", text));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/base/error.hpp"

namespace quor_core::record_file {

// Writes `bytes` to `temp` (a stale file or link left there by an earlier run is removed first),
// syncs it, renames it over `target` and syncs the folder. On failure `temp` is removed and an
// existing target is left as it was. Errors: Io at `temp` or `target`.
[[nodiscard]] Result<void> write_through(const std::filesystem::path& target,
                                         const std::filesystem::path& temp, std::string_view bytes);

// A cache file written whole: its folder made when missing, then `text` replacing the file in one
// step, while other writers of the same file in this process wait their turn (a save nobody waits
// for and a later rewrite never interleave). Errors: Io at the folder or the file.
[[nodiscard]] Result<void> save_cache(const std::filesystem::path& file, std::string_view text);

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

// ---- list files: {"version": 1, "items": [...]} read by a `from_text` that gives the whole file ----

// The items of the list file `file`; none (an empty list) when it is not there. Errors: Io; the
// error of `from_text` for a file that does not read (it is left as it is).
template <class FromText>
[[nodiscard]] auto load_items(const std::filesystem::path& file, std::uint64_t max_bytes, FromText from_text)
    -> Result<decltype(from_text(std::string_view()).value().items)> {
  QUOR_TRY(auto text, read_if_present(file, max_bytes));
  if (!text) return decltype(from_text(std::string_view()).value().items){};
  QUOR_TRY(auto read, from_text(*text));
  return std::move(read.items);
}

// Moves `file` aside as "<stem>.damaged.json" beside it when it is there but `reads` refuses it,
// as set_aside_unreadable. Errors: Io.
[[nodiscard]] Result<std::optional<std::filesystem::path>> set_aside_damaged_json(
    const std::filesystem::path& file, std::uint64_t max_bytes,
    const std::function<bool(std::string_view)>& reads);

// Whether `file` is one `set_aside_damaged_json` moved aside ("<stem>.damaged.json", or
// "<stem>.damaged 2.json" and on): kept for the user, never read as a record.
[[nodiscard]] bool is_set_aside_json(const std::filesystem::path& file);

// Replaces the list file `file` with `text` whole (a temporary of its own, then a rename; one
// writer of the file at a time, and a "<stem>.json.tmp" left by earlier versions removed), after setting it
// aside when `reads` refuses what is there. Errors: Io.
[[nodiscard]] Result<void> write_over_damaged_json(const std::filesystem::path& file, std::uint64_t max_bytes,
                                                   const std::function<bool(std::string_view)>& reads,
                                                   std::string_view text);

}  // namespace quor_core::record_file
