// The collections file "collections.json" in the application-data folder: the user's named
// gatherings of sounds, most recently updated first. Pretty (no line break after the closing
// brace), replaced whole (a temporary of its own, then a rename; one change at a time); a file
// that does not read is moved aside as "collections.damaged.json" before anything is written over
// it. The commands send the same collections compact.
//
//   QUOR_TRY(auto items, collections::load(dir / collections::kFileName));
//   QUOR_TRY_VOID(collections::write_all(dir / collections::kFileName, items));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::collections {

// Which part of a collection a sound is in: "reference" or "added".
enum class SoundPart : std::uint8_t { Reference, Added };
QUOR_JSON_ENUM(SoundPart);

// One sound. Only "audioHash" takes null (absent, written as null); "off" is false when missing.
struct CollectionSound {
  std::string abs_path;
  std::optional<std::string> audio_hash;
  std::string file_name;
  SoundPart part = SoundPart::Added;
  bool off = false;
  friend bool operator==(const CollectionSound&, const CollectionSound&) = default;
};
QUOR_JSON_RECORD(CollectionSound);

struct Collection {
  std::string id;  // a new collection gets 12 lower-case hex digits
  std::string name;
  std::vector<CollectionSound> sounds;
  std::int64_t created_unix = 0;
  std::int64_t updated_unix = 0;
  friend bool operator==(const Collection&, const Collection&) = default;
};
QUOR_JSON_RECORD(Collection);

// The whole file. "version" is required but not looked at; it is written as 1.
struct CollectionsFile {
  std::uint32_t version = 1;
  std::vector<Collection> items;
  friend bool operator==(const CollectionsFile&, const CollectionsFile&) = default;
};
QUOR_JSON_RECORD(CollectionsFile);

inline constexpr std::string_view kFileName = "collections.json";

// The file's text and back. Errors of `from_text`: Internal with the reader's description.
[[nodiscard]] std::string to_text(const CollectionsFile& file);
[[nodiscard]] Result<CollectionsFile> from_text(std::string_view text);

// The collections in `file`; an empty list when it is not there. Errors: Io; the reader's error
// for a file that does not read (it is left as it is).
[[nodiscard]] Result<std::vector<Collection>> load(const std::filesystem::path& file);

// Moves `file` aside as "collections.damaged.json" when it is there but does not read; gives the
// new name, or none. Errors: Io.
[[nodiscard]] Result<std::optional<std::filesystem::path>> set_aside_damaged(
    const std::filesystem::path& file);

// Replaces the file with `items` (after setting a damaged file aside). Errors: Io.
[[nodiscard]] Result<void> write_all(const std::filesystem::path& file, const std::vector<Collection>& items);

inline constexpr std::string_view kNoSounds = "A collection needs at least one sound.";
inline constexpr std::size_t kMostSounds = 16;

// The collections to show; none when the file is missing or does not read.
[[nodiscard]] std::vector<Collection> load_or_none(const std::filesystem::path& file);

// Saves a collection: repeated sounds (same path, or same audio hash) dropped, the first 16 kept, the
// name trimmed and cut to 80 characters or "Collection N". An `id` the file holds is updated (its
// creation time kept); otherwise a new collection gets a new id. The list is kept newest first.
// Errors: Message kNoSounds (nothing written); Io.
[[nodiscard]] Result<std::vector<Collection>> save(const std::filesystem::path& file,
                                                   const std::optional<std::string>& id,
                                                   std::string_view name,
                                                   const std::vector<CollectionSound>& sounds,
                                                   std::int64_t now);
// Removes every collection with `id`; the list is written even when none was there. Errors: Io.
[[nodiscard]] Result<std::vector<Collection>> remove(const std::filesystem::path& file, std::string_view id);

}  // namespace quor_core::collections
