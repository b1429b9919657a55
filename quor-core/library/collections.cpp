/*
 * Keeps a list of collections in one JSON file, changing it by loading the whole list, editing it
 * in memory and writing it all back. One parser, from_text, serves both loading and the test for a
 * damaged file. save and remove hold the file lock from before the load until after the write, so
 * a change made under the same lock cannot fall between the two. Both set a damaged file aside
 * before loading, because loading alone would turn it into an empty list.
 */
#include "quor-core/library/collections.hpp"

#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quor_core::collections {

const json::Enum& json_enum(const SoundPart*) {
  static const json::Enum e("SoundPart", {"reference", "added"});
  return e;
}

// Fields are written in the order given here. "audioHash" may be missing or null; "off" may be
// missing but not null.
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

// Uses the parser that load uses, so the damage test and loading agree on which text is readable.
bool reads(std::string_view text) { return from_text(text).has_value(); }

}  // namespace

Result<std::vector<Collection>> load(const std::filesystem::path& file) {
  return record_file::load_items(file, files::kForeignFileCap, from_text);
}

Result<std::optional<std::filesystem::path>> set_aside_damaged(const std::filesystem::path& file) {
  return record_file::set_aside_damaged_json(file, files::kForeignFileCap, reads);
}

Result<void> write_all(const std::filesystem::path& file, const std::vector<Collection>& items) {
  if (file.has_parent_path()) {
    std::error_code ec;
    // A folder that already exists leaves ec clear, so only a real failure ends the write here.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(QuorError::io(file.parent_path(), error::IoError::from_error_code(ec)));
  }
  return record_file::write_over_damaged_json(file, files::kForeignFileCap, reads,
                                              to_text(CollectionsFile{1, items}));
}

std::vector<Collection> load_or_none(const std::filesystem::path& file) {
  return load(file).value_or(std::vector<Collection>());
}

namespace {

bool same_sound(const CollectionSound& a, const CollectionSound& b) {
  // Two absent hashes do not match, so sounds without a hash are compared by path alone.
  return a.abs_path == b.abs_path || (a.audio_hash && b.audio_hash && *a.audio_hash == *b.audio_hash);
}

// The first `n` characters of `text`.
std::string first_characters(std::string_view text, std::size_t n) {
  // pos counts bytes but moves a whole code point at a time, so the cut cannot split a character:
  // "éa" with n = 1 stops at byte 2.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) (void)text::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

Result<std::vector<Collection>> save(const std::filesystem::path& file, const std::optional<std::string>& id,
                                     std::string_view name, const std::vector<CollectionSound>& sounds,
                                     std::int64_t now) {
  const auto held = files::lock_target(file);
  QUOR_TRY(auto aside, set_aside_damaged(file));
  (void)aside;
  auto items = load_or_none(file);

  std::vector<CollectionSound> kept;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    // Compares with every earlier input, dropped ones included. For (a, no hash), (a, h), (c, h)
    // the second goes by path and the third by its hash, leaving one.
    const bool repeated =
        std::any_of(sounds.begin(), sounds.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const CollectionSound& earlier) { return same_sound(earlier, sounds[i]); });
    if (!repeated) kept.push_back(sounds[i]);
  }
  // Cutting after the repeats are gone keeps them from using up places.
  if (kept.size() > kMostSounds) kept.resize(kMostSounds);
  if (kept.empty()) return std::unexpected(QuorError::message(std::string(kNoSounds)));

  const std::string_view trimmed = text::trim_white_space(name);
  // The number comes from the list as loaded: with three collections held, a blank name gives
  // "Collection 4".
  const std::string title =
      trimmed.empty() ? fmt::format("Collection {}", items.size() + 1) : first_characters(trimmed, 80);

  Collection saved;
  auto existing = id ? std::ranges::find(items, *id, &Collection::id) : items.end();
  if (existing != items.end()) {
    // The element is moved out first, since erase destroys it and invalidates the iterator.
    saved = std::move(*existing);
    items.erase(existing);
  } else {
    const auto clock = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock).count();
    // The clock reading keeps ids apart when name and `now` are equal. The remainder is padded to
    // nine digits, so 5000000042 ns is hashed as "5.000000042".
    saved.id = hash::hex_prefix(
        hash::blake3(fmt::format("{}:{}:{}.{:09}", now, title, nanos / 1'000'000'000, nanos % 1'000'000'000)),
        12);
    saved.created_unix = now;
  }
  saved.name = title;
  saved.sounds = std::move(kept);
  saved.updated_unix = now;
  items.insert(items.begin(), std::move(saved));
  // The sort is stable, so the collection just put in front stays ahead of others with the same
  // update time.
  std::ranges::stable_sort(items, std::greater<>(), &Collection::updated_unix);
  QUOR_TRY_VOID(write_all(file, items));
  return items;
}

Result<std::vector<Collection>> remove(const std::filesystem::path& file, std::string_view id) {
  const auto held = files::lock_target(file);
  QUOR_TRY(auto aside, set_aside_damaged(file));
  (void)aside;
  auto items = load_or_none(file);
  std::erase_if(items, [&](const Collection& c) { return c.id == id; });
  QUOR_TRY_VOID(write_all(file, items));
  return items;
}

}  // namespace quor_core::collections
