// The favourites file "favourites.json" in the application-data folder: every sound the user
// marked, newest first, each a library entry with the time it became a favourite. The file is
// pretty (no line break after the closing brace) and is replaced whole (a temporary of its own,
// then a rename; one change of the file at a time); the commands send the same favourites compact.
//
// One damaged favourite makes the whole file unreadable. So that the next change cannot write a
// fresh list over favourites that are still in the file, `write_all` first moves a file that
// does not read aside as "favourites.damaged.json", as collections do.
//
//   QUOR_TRY(auto items, favourites::load(dir / favourites::kFileName));
//   items.insert(items.begin(), {entry, now});
//   QUOR_TRY_VOID(favourites::write_all(dir / favourites::kFileName, items));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/library/library.hpp"

namespace quor_core::favourites {

// One favourite: the entry's 19 keys stand in the favourite's own object, then "addedUnix".
// Read from an object only.
struct Favourite {
  library::LibraryEntry entry;
  std::int64_t added_unix = 0;
  friend bool operator==(const Favourite&, const Favourite&) = default;
};
QUOR_JSON_RECORD(Favourite);

// The whole file. "version" is required but not looked at; it is written as 1.
struct FavouritesFile {
  std::uint32_t version = 1;
  std::vector<Favourite> items;
  friend bool operator==(const FavouritesFile&, const FavouritesFile&) = default;
};
QUOR_JSON_RECORD(FavouritesFile);

inline constexpr std::string_view kFileName = "favourites.json";

// The file's text and back. Errors of `from_text`: Internal with the reader's description.
[[nodiscard]] std::string to_text(const FavouritesFile& file);
[[nodiscard]] Result<FavouritesFile> from_text(std::string_view text);

// The favourites in `file`; none (an empty list) when it is not there. Errors: Io; the reader's
// error for a file that does not read (it is left as it is).
[[nodiscard]] Result<std::vector<Favourite>> load(const std::filesystem::path& file);

// Moves `file` aside as "favourites.damaged.json" beside it when it is there but does not read;
// gives the new name, or none when there was nothing to set aside. Errors: Io.
[[nodiscard]] Result<std::optional<std::filesystem::path>> set_aside_damaged(
    const std::filesystem::path& file);

// Replaces the file with `items` (after setting a damaged file aside). Errors: Io.
[[nodiscard]] Result<void> write_all(const std::filesystem::path& file, const std::vector<Favourite>& items);

// Whether two entries are one sound: the same `absPath` text, or both with the same `audioHash`.
[[nodiscard]] bool same_sound(const library::LibraryEntry& a, const library::LibraryEntry& b);

// The favourites to show; none when the file is missing or does not read.
[[nodiscard]] std::vector<Favourite> load_or_none(const std::filesystem::path& file);

// Marks (`on`) or unmarks one sound: every favourite of the same sound goes, and a marked one comes
// back first with `time`. The list is written also when nothing changed; one change of the file at
// a time. Errors: Io (the file then keeps what it held).
[[nodiscard]] Result<std::vector<Favourite>> set(const std::filesystem::path& file,
                                                 const library::LibraryEntry& entry, bool on,
                                                 std::int64_t time);

// The same favourites with `exists` read from the disk again (a regular file, links followed).
[[nodiscard]] std::vector<Favourite> refresh(std::vector<Favourite> items);

// A file of `root` moved from one relative path to another ("/" between components).
struct Move {
  std::string from;
  std::string to;
};

// Follows moved files: a favourite at a move's source (paths compared component by component) now
// names its destination; the first matching move counts. Writes only when something changed.
// Errors: Io.
[[nodiscard]] Result<void> follow(const std::filesystem::path& file, const std::filesystem::path& root,
                                  const std::vector<Move>& moves);

}  // namespace quor_core::favourites
