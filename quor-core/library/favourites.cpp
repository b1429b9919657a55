/*
 * Keeps the marked sounds in one JSON file, newest first, and changes them by loading the list,
 * editing it and writing it back whole. set and follow hold the file lock across that cycle.
 * Neither sets a damaged file aside itself: it loads as an empty list, and write_all moves it away
 * before the new text takes its place. refresh works only on the list it is given and does not
 * touch the favourites file.
 */
#include "quor-core/library/favourites.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

#include <algorithm>
#include <system_error>

namespace quor_core::favourites {

const json::Table& json_table(const Favourite*) {
  // clang-format off
  static const json::Record<Favourite> t = json::record<Favourite>("Favourite")
      .field<&Favourite::entry>("entry").flatten()
      .field<&Favourite::added_unix>("addedUnix");
  // clang-format on
  return t;
}

const json::Table& json_table(const FavouritesFile*) {
  // clang-format off
  static const json::Record<FavouritesFile> t = json::record<FavouritesFile>("FavouritesFile")
      .field<&FavouritesFile::version>("version")
      .field<&FavouritesFile::items>("items");
  // clang-format on
  return t;
}

// Nothing in a favourite is a path, so writing cannot fail.
std::string to_text(const FavouritesFile& file) {
  return json::write(file, json::Layout::Pretty).value_or(std::string());
}

Result<FavouritesFile> from_text(std::string_view text) { return json::read_result<FavouritesFile>(text); }

namespace {

bool reads(std::string_view text) { return from_text(text).has_value(); }

}  // namespace

Result<std::vector<Favourite>> load(const std::filesystem::path& file) {
  return record_file::load_items(file, files::kForeignFileCap, from_text);
}

Result<std::optional<std::filesystem::path>> set_aside_damaged(const std::filesystem::path& file) {
  return record_file::set_aside_damaged_json(file, files::kForeignFileCap, reads);
}

Result<void> write_all(const std::filesystem::path& file, const std::vector<Favourite>& items) {
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(QuorError::io(file.parent_path(), error::IoError::from_error_code(ec)));
  }
  return record_file::write_over_damaged_json(file, files::kForeignFileCap, reads,
                                              to_text(FavouritesFile{1, items}));
}

// Paths are compared here as plain text, while follow compares them by component. Two absent
// hashes do not count as equal.
bool same_sound(const library::LibraryEntry& a, const library::LibraryEntry& b) {
  return a.abs_path == b.abs_path || (a.audio_hash && b.audio_hash && *a.audio_hash == *b.audio_hash);
}

std::vector<Favourite> load_or_none(const std::filesystem::path& file) {
  return load(file).value_or(std::vector<Favourite>());
}

Result<std::vector<Favourite>> set(const std::filesystem::path& file, const library::LibraryEntry& entry,
                                   bool on, std::int64_t time) {
  const auto held = files::lock_target(file);
  auto items = load_or_none(file);
  // Removing every match before the insert is what keeps a sound from standing in the list twice.
  std::erase_if(items, [&](const Favourite& f) { return same_sound(f.entry, entry); });
  if (on) items.insert(items.begin(), Favourite{entry, time});
  QUOR_TRY_VOID(write_all(file, items));
  return items;
}

std::vector<Favourite> refresh(std::vector<Favourite> items) {
  for (auto& f : items) {
    std::error_code ec;
    // With ec given, a path that cannot be examined yields false instead of throwing.
    f.entry.exists = std::filesystem::is_regular_file(std::filesystem::path(f.entry.abs_path), ec);
  }
  return items;
}

namespace {

// Appends one component at a time. No piece holds a "/", so a leading slash in `relative` cannot
// make the append replace root: "/Mix" with "/a" gives "/Mix/a".
std::filesystem::path joined(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  std::size_t start = 0;
  while (start <= relative.size()) {
    // After the last slash find gives npos; min turns it into the text's size, so start passes the
    // end and the loop stops.
    const auto slash = std::min(relative.find('/', start), relative.size());
    out /= std::filesystem::path(std::string(relative.substr(start, slash - start)));
    start = slash + 1;
  }
  return out;
}

}  // namespace

Result<void> follow(const std::filesystem::path& file, const std::filesystem::path& root,
                    const std::vector<Move>& moves) {
  if (moves.empty()) return {};
  const auto held = files::lock_target(file);
  auto items = load_or_none(file);
  bool changed = false;
  for (auto& f : items) {
    for (const auto& m : moves) {
      if (!library::same_path(joined(root, m.from), std::filesystem::path(f.entry.abs_path))) continue;
      f.entry.abs_path = text::lossy_utf8(joined(root, m.to).native());
      f.entry.rel_path = m.to;
      const auto slash = m.to.rfind('/');
      // For "Set aside/kick.wav" the slash is at 9 and the name starts at 10; "c.wav" has no slash
      // and is used whole.
      f.entry.file_name = slash == std::string::npos ? m.to : m.to.substr(slash + 1);
      changed = true;
      // Stopping here keeps a favourite from being carried on by a later move that starts where
      // this one ended.
      break;
    }
  }
  // A missing or unreadable file gives an empty list, so it also ends here and the file stays as
  // it was.
  if (!changed) return {};
  return write_all(file, items);
}

}  // namespace quor_core::favourites
