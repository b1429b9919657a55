// The records of writing metadata: the write request the screen sends (the values to write into
// each file, and where a run writes: copies in another folder, or the files themselves), the
// journal "journal.json" of a backup set in ".zelv-metadata-backup" that lets an in-place run be
// undone, and the copies record ".zelv/Zelv Audio metadata.json" that lets written copies be
// removed again.
//
//   QUOR_TRY(auto journal, apply::journal_from_text(text));
//   for (const auto& entry : journal.entries) {
//     auto file = apply::inside(tagged_folder, entry.rel_path);   // never outside the folder
//     ...
//   }
//
// Journals and copies records sit in folders that may come from someone else, and their paths
// drive restores and deletes: every use of one goes through `inside` (the files module's
// containment check: no root, no "..", no way out through a symbolic link).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata::apply {

// The values to write into one file (the items of the write and package requests).
struct WriteItem {
  std::string rel_path;
  FieldMap meta;
  friend bool operator==(const WriteItem&, const WriteItem&) = default;
};
QUOR_JSON_RECORD(WriteItem);

// Where a run writes: an object tagged by "kind", "copies" with its "destination" folder, or
// "inPlace" (other keys ignored).
struct Copies {
  std::string destination;
  friend bool operator==(const Copies&, const Copies&) = default;
};
QUOR_JSON_RECORD(Copies);
struct InPlace {
  friend bool operator==(const InPlace&, const InPlace&) = default;
};
QUOR_JSON_RECORD(InPlace);
using Target = std::variant<Copies, InPlace>;
QUOR_JSON_TAGGED(Target);

// One file tagged in place. "restored" is written only when true and is false when missing.
struct JournalEntry {
  std::string rel_path;  // relative to the tagged folder
  std::string original_hash;
  std::string new_hash;
  bool restored = false;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};
QUOR_JSON_RECORD(JournalEntry);

// The journal of one backup set; all four keys are required.
struct Journal {
  std::uint32_t version = 1;
  std::uint64_t created_unix = 0;
  std::vector<JournalEntry> entries;
  bool undone = false;
  friend bool operator==(const Journal&, const Journal&) = default;
};
QUOR_JSON_RECORD(Journal);

// The record of copies written into another folder: each copy's path relative to that folder
// and its hash as written. All three keys are required.
struct CopiesManifest {
  std::uint32_t version = 1;
  std::string source;  // the source folder's path as text
  std::map<std::string, std::string> files;
  friend bool operator==(const CopiesManifest&, const CopiesManifest&) = default;
};
QUOR_JSON_RECORD(CopiesManifest);

// What the metadata screen asks to write: which files get which metadata, and where. Both keys
// required; the array form is exactly [items, target]. Arrives as a command argument.
struct WriteRequest {
  std::vector<WriteItem> items;
  Target target;
  friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};
QUOR_JSON_RECORD(WriteRequest);

inline constexpr std::string_view kBackupFolder = ".zelv-metadata-backup";
inline constexpr std::string_view kJournalName = "journal.json";
inline constexpr std::string_view kCopiesRecordPath = ".zelv/Zelv Audio metadata.json";

// Texts of the two files (pretty, no line break at the end) and their readers. Reading errors:
// Internal with the reader's description and position.
[[nodiscard]] std::string journal_text(const Journal& journal);
[[nodiscard]] Result<Journal> journal_from_text(std::string_view text);
[[nodiscard]] std::string copies_text(const CopiesManifest& manifest);
[[nodiscard]] Result<CopiesManifest> copies_from_text(std::string_view text);

// Writes "journal.json" into a backup set folder through "journal.json.partial". Errors: Io.
[[nodiscard]] Result<void> write_journal(const std::filesystem::path& set_folder, const Journal& journal);
// Writes the copies record into `copies_folder` (making ".zelv" when missing) through the same
// ".partial" step. Errors: Io.
[[nodiscard]] Result<void> write_copies_record(const std::filesystem::path& copies_folder,
                                               const CopiesManifest& manifest);

// A path from a journal or a copies record under its folder, through the containment check.
// Errors: Message (files::kOutside).
[[nodiscard]] Result<std::filesystem::path> inside(const std::filesystem::path& folder,
                                                   std::string_view relative);

}  // namespace quor_core::metadata::apply

// Also read as an array: [tag, the variant's values...].
QUOR_JSON_CODEC(quor_core::metadata::apply::Target);
