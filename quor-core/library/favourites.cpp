#include "quor-core/library/favourites.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"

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
  return record_file::write_over_damaged_json(file, files::kForeignFileCap, reads,
                                              to_text(FavouritesFile{1, items}));
}

}  // namespace quor_core::favourites
