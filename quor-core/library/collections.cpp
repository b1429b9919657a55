#include "quor-core/library/collections.hpp"

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::collections {

const json::Enum& json_enum(const SoundPart*) {
  static const json::Enum e("SoundPart", {"reference", "added"});
  return e;
}

const json::Table& json_table(const CollectionSound*) {
  using S = CollectionSound;
  // clang-format off
  static const json::Record<S> t = json::record<S>("CollectionSound")
      .field<&S::abs_path>("absPath")
      .field<&S::audio_hash>("audioHash").array_defaulted()
      .field<&S::file_name>("fileName")
      .field<&S::part>("part")
      .field<&S::off>("off").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Collection*) {
  using C = Collection;
  // clang-format off
  static const json::Record<C> t = json::record<C>("Collection")
      .field<&C::id>("id")
      .field<&C::name>("name")
      .field<&C::sounds>("sounds")
      .field<&C::created_unix>("createdUnix")
      .field<&C::updated_unix>("updatedUnix");
  // clang-format on
  return t;
}

const json::Table& json_table(const CollectionsFile*) {
  // clang-format off
  static const json::Record<CollectionsFile> t = json::record<CollectionsFile>("CollectionsFile")
      .field<&CollectionsFile::version>("version")
      .field<&CollectionsFile::items>("items");
  // clang-format on
  return t;
}

// Nothing in a collection is a path of ours, so writing cannot fail.
std::string to_text(const CollectionsFile& file) {
  return json::write(file, json::Layout::Pretty).value_or(std::string());
}

Result<CollectionsFile> from_text(std::string_view text) { return json::read_result<CollectionsFile>(text); }

namespace {

bool reads(std::string_view text) { return from_text(text).has_value(); }

}  // namespace

Result<std::vector<Collection>> load(const std::filesystem::path& file) {
  return record_file::load_items(file, files::kForeignFileCap, from_text);
}

Result<std::optional<std::filesystem::path>> set_aside_damaged(const std::filesystem::path& file) {
  return record_file::set_aside_damaged_json(file, files::kForeignFileCap, reads);
}

Result<void> write_all(const std::filesystem::path& file, const std::vector<Collection>& items) {
  return record_file::write_over_damaged_json(file, files::kForeignFileCap, reads,
                                              to_text(CollectionsFile{1, items}));
}

}  // namespace quor_core::collections
