// What every folder walk shares (the folder scan, the sample scan, the metadata table, the
// delivery check): the system and version-control folders it never enters, a file's content
// hash, and reading one found file into an asset. A found file's path is written relative to the
// folder walked by `files::relative`.
//
//   if (entry.is_directory() && scan::is_skipped_dir(name)) continue;   // and all below it
//   const std::string rel = files::relative(root, entry.path());        // "Drums/kick.wav"
//   model::Asset asset = scan::read_asset(found, options, same_size_seen);  // never fails
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/asset.hpp"

namespace quor_core::features {
struct Tagging;
}

namespace quor_core::scan {

// True for exactly ".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
// ".Spotlight-V100" and "System Volume Information" (a folder's own name, case as written); a walk
// skips such a folder and everything in it.
[[nodiscard]] bool is_skipped_dir(std::string_view name) noexcept;

// Every extension (lower case, no dot) Zelv knows audio and video files by: those of the formats
// it reads and those it lists by name without reading, each once.
[[nodiscard]] std::span<const std::string_view> known_extensions();

// One file a walk found.
struct Found {
  std::filesystem::path abs_path;
  std::string rel_path;  // made by `files::relative`
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
};

// A scan's settings; a folder scan uses the defaults with the user's terms put in.
struct ScanOptions {
  std::vector<lexicon::UserTerm> terms;  // the user's own naming terms, used to label files
  std::size_t max_depth = 32;            // the root's own entries are level 1
  std::size_t workers = 0;               // reading threads; 0: one fewer than the processors, 2 to 4
  bool samples_mode = false;             // the sample-library scan's naming rules
  // With samples_mode: true for a name that states its sample class clearly; such a sample is
  // neither beat-tracked nor tagged. Given by the sample scan, which knows the class words.
  bool (*named_surely)(std::string_view file_name) = nullptr;
  bool include_hidden = false;  // walk and read names beginning with "."
  bool label_by_name = true;
  bool analyse_features = true;
};

// The first 32 lowercase hex digits of the file's BLAKE3 hash; none when it can't be read.
[[nodiscard]] std::optional<std::string> hash_file(const std::filesystem::path& path);

// The asset as its name and the walk describe it, before anything is read: id, paths, name,
// extension, size, time; kind and container unknown, the default label, no issues.
[[nodiscard]] model::Asset bare_asset(const Found& found);

// A file's label from its name and, when present, what its sound suggests.
[[nodiscard]] classify::Classification label_for(std::string_view file_name,
                                                 const std::optional<features::SoundFeatures>& features,
                                                 const std::vector<lexicon::UserTerm>& lexicon);

// Reads one found file into an asset. Never fails: every problem becomes an issue on the asset,
// and a reader that breaks on damaged data leaves the bare asset with one "unreadable" issue.
// `hash` asks for the content hash (the scan asks when another file has the same size).
[[nodiscard]] model::Asset read_asset(const Found& found, const ScanOptions& options, bool hash);

// The sound tagger and the content classes, as the feature accumulator reaches them: the tagger is
// the process-wide one (none when its model is missing), the classes read the descriptors.
[[nodiscard]] const features::Tagging& learned_tagging();

}  // namespace quor_core::scan
