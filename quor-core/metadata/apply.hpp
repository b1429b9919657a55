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

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/tags.hpp"
#include "quor-core/metadata/values.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata::apply {

// The values to write into one file (the items of the write and package requests).
// `seen` is the stamp the table read the file with (`TableRow::seen`); when given, a file that
// changed since is refused rather than given the table's older values.
struct WriteItem {
  std::string rel_path;
  FieldMap meta;
  std::optional<std::string> seen = std::nullopt;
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

// How far a change made in place has come: its new bytes being written, written, or the old
// ones being put back ("writing", "written", "undoing").
enum class PatchState : std::uint8_t { Writing, Written, Undoing };
QUOR_JSON_ENUM(PatchState);

// One stretch a change made in place rewrites: where it begins and how long it was and is. The
// two lengths differ only where the file grew or shrank at its end.
struct PatchRegion {
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
  friend bool operator==(const PatchRegion&, const PatchRegion&) = default;
};
QUOR_JSON_RECORD(PatchRegion);

// A file tagged by rewriting only the stretches that hold its tags, the rest of the file left as
// it lay: its length before and after, the stretches, the file in the set that holds their old
// bytes one after another, how far the change has come, and the file's stamp once it was made.
// The entry's hashes are those of the stretches' old and new bytes.
struct Patch {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::vector<PatchRegion> regions;
  std::string backup;
  PatchState state = PatchState::Writing;
  std::optional<std::string> stamp;
  friend bool operator==(const Patch&, const Patch&) = default;
};
QUOR_JSON_RECORD(Patch);

// The journal of one backup set; the first four keys are required. "patches" holds, by relPath,
// the entries written by rewriting their tags in place; it is left out when empty, and entries
// not in it were replaced whole.
struct Journal {
  std::uint32_t version = 1;
  std::uint64_t created_unix = 0;
  std::vector<JournalEntry> entries;
  bool undone = false;
  std::map<std::string, Patch> patches = {};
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

// ---- planning a write ----

// One field a write adds, changes or removes; `from` and `to` are never both absent nor equal.
struct FieldChange {
  Field field = Field::Title;
  std::optional<std::string> from;
  std::optional<std::string> to;
  friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

// One request item as the write would treat it. With `error`, `changes` is empty and `format` absent.
struct PlanItem {
  std::string rel_path;  // as sent
  std::vector<FieldChange> changes;
  std::vector<Problem> problems;
  std::optional<std::string> error;
  std::optional<TagFormat> format;
  std::optional<std::string> stamp;  // the file's stamp when the plan read it
};

// `writes + unchanged + errors` is the number of items; with copies `unchanged` is 0.
struct WritePlan {
  std::vector<PlanItem> items;
  std::optional<std::filesystem::path> out_dir;  // copies only
  std::uint64_t writes = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t errors = 0;
};

// A relative path from a request, a journal or a record, normalised: repeated separators, "."
// components and a trailing "/" dropped ("a//b.wav" and "a/./b.wav" are both "a/b.wav"), so one
// file has one name. Refused (Message: the text in quotes and " isn't a file inside the folder.")
// when empty, absolute, led by "." or holding "..".
[[nodiscard]] Result<std::string> safe_rel(std::string_view rel);

// The root's last component as text; "Audio" when it has no plain name.
[[nodiscard]] std::string folder_name(const std::filesystem::path& path);

// What writing `request` under `root` would change, file by file; writes nothing. A file that
// can't be written has its `error`. Errors: NotAFolder for a copies destination that is missing,
// not a folder or not a full path.
[[nodiscard]] Result<WritePlan> plan(const std::filesystem::path& root, const WriteRequest& request);

// The whole plan as compact JSON, keys in the screen's order.
[[nodiscard]] Result<std::string> plan_json(const WritePlan& plan);

// ---- writing ----

// What a write did: files written, the output folder (copies) or backup set (in place), and the
// files left out with the reason, as [relPath, sentence].
struct WriteOutcome {
  std::uint64_t written = 0;
  std::filesystem::path folder;
  std::vector<std::pair<std::string, std::string>> skipped;
};

// One progress step: files handled before this one, files to write, the file about to be written
// (empty in the last message).
using WriteProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& name)>;

// The sentence of a file an in-place write stopped before.
inline constexpr std::string_view kStoppedBefore = "Stopped before this file.";

// Plans `request` again and writes it: tagged copies gathered in a hidden staging folder and put
// in place by one rename, or each file backed up into a new backup set, journaled and replaced.
// `cancel` is read before every file. Errors: the plan's; not enough space; nothing to write;
// every file failed; with copies a cancel (nothing reaches the destination); in place a journal
// that can't be written (files replaced before it stay replaced and journaled).
[[nodiscard]] Result<WriteOutcome> run(const std::filesystem::path& root, const WriteRequest& request,
                                       const WriteProgress& progress, const std::atomic<bool>& cancel);

// Writes a tagged copy of `source` at `destination`, kept only when the bytes carrying its audio
// are the source's (`stored_audio_hash`). Errors: the reading and writing errors; Message when the
// audio differs.
[[nodiscard]] Result<void> write_checked(const std::filesystem::path& source,
                                         const std::filesystem::path& destination, const TagMap& values);

namespace internal {
// Called with each tagged file as soon as a write has made it, before its audio is compared with
// the original's; unset in use. Tests put a faulty tag writer's damage here.
inline void (*after_tagging)(const std::filesystem::path& tagged) = nullptr;
// When set, a change made in place stops after writing this many of its new bytes, as a write
// killed at that point would (nothing after it is done); unset in use.
inline std::optional<std::uint64_t> patch_stops_after = std::nullopt;
// Called with a file about to be changed in place, its old bytes and journal entry written, just
// before its stamp is checked for the last time; unset in use.
inline void (*before_patch)(const std::filesystem::path& file) = nullptr;
// Whether a write in place may rewrite only the stretches holding a file's tags; tests of the
// whole-file path turn it off.
inline bool patch_in_place = true;
}  // namespace internal

// Flushes a file to stable storage. Errors: Io at the path.
[[nodiscard]] Result<void> sync_file(const std::filesystem::path& path);
// Flushes the folder holding `path`; failures are ignored.
void sync_dir(const std::filesystem::path& path);

// ---- undoing ----

struct CopiesUndo {
  std::uint64_t removed = 0;
  bool folder_kept = true;
};

struct InPlaceUndo {
  std::uint64_t restored = 0;
  std::vector<std::string> skipped;
  std::filesystem::path backup;
  std::vector<std::string> reasons;  // why each of `skipped` was left, in the same order
};

// How many backup sets an in-place write keeps in a folder: after a write, the oldest sets beyond
// this many are removed, undone or not.
inline constexpr std::size_t kKeptBackupSets = 5;

// The newest backup set of `root` not yet undone, with its journal.
struct FoundSet {
  std::filesystem::path folder;
  Journal journal;
};
[[nodiscard]] std::optional<FoundSet> latest_journal(const std::filesystem::path& root);
[[nodiscard]] bool can_undo_in_place(const std::filesystem::path& root);

// Removes the copies of `out_dir` whose hash is still the one written, the record, and the
// folders left empty. Errors: Message when there is no record or it is damaged (nothing changed).
[[nodiscard]] Result<CopiesUndo> undo_copies(const std::filesystem::path& out_dir);

// Puts back the files of the newest open backup set whose content is still what the write left.
// Errors: Message when there is no set; Io when the journal can't be written back.
[[nodiscard]] Result<InPlaceUndo> undo_in_place(const std::filesystem::path& root);

}  // namespace quor_core::metadata::apply

// Also read as an array: [tag, the variant's values...].
QUOR_JSON_CODEC(quor_core::metadata::apply::Target);
