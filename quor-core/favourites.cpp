/*
 * Keeps the favourites in one JSON file. Two tables tie the records to their keys; load() reads
 * the file through from_text(), and write_all() replaces the whole list by way of a temporary
 * file, after an unreadable file has been set aside.
 */
#include "quor-core/favourites.hpp"

#include "quor-core/files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/record_file.hpp"

namespace quor_core::favourites {

// The pointer only picks the overload and is never read. The static table is built on the first
// call, and the reference to it stays valid afterwards.
const json::Table& json_table(const Favourite*) {
  static const json::Record<Favourite> t = json::record<Favourite>("Favourite")
                                               .field<&Favourite::entry>("entry")
                                               .flatten()
                                               .field<&Favourite::added_unix>("addedUnix");
  return t;
}

const json::Table& json_table(const FavouritesFile*) {
  static const json::Record<FavouritesFile> t = json::record<FavouritesFile>("FavouritesFile")
                                                    .field<&FavouritesFile::version>("version")
                                                    .field<&FavouritesFile::items>("items");
  return t;
}

// Nothing in a favourite is a path, so writing cannot fail.
std::string to_text(const FavouritesFile& file) {
  return json::write(file, json::Layout::Pretty).value_or(std::string());
}

Result<FavouritesFile> from_text(std::string_view text) {
  auto file = json::read_text<FavouritesFile>(text);
  if (!file) return std::unexpected(json_error_text(std::move(file).error()));
  return std::move(*file);
}

Result<std::vector<Favourite>> load(const std::filesystem::path& file) {
  QUOR_TRY(auto text, record_file::read_if_present(file, files::kForeignFileCap));
  // No file yet means no favourites, while text that doesn't parse is an error and not an empty
  // list.
  if (!text) return std::vector<Favourite>{};
  QUOR_TRY(auto read, from_text(*text));
  return std::move(read.items);
}

Result<std::optional<std::filesystem::path>> set_aside_damaged(const std::filesystem::path& file) {
  // Damage is judged by the parser and the size cap load() uses, so the two agree.
  return record_file::set_aside_unreadable(file, record_file::with_extension(file, "damaged.json"),
                                           files::kForeignFileCap,
                                           [](std::string_view text) { return from_text(text).has_value(); });
}

Result<void> write_all(const std::filesystem::path& file, const std::vector<Favourite>& items) {
  // Has to come before the write, which would replace the damaged contents. A failure here ends
  // the call with nothing written.
  QUOR_TRY(auto aside, set_aside_damaged(file));
  (void)aside;
  return record_file::write_through(file, record_file::with_extension(file, "json.tmp"),
                                    to_text(FavouritesFile{1, items}));
}

}  // namespace quor_core::favourites
