// One sound as the library index, the favourites and the collections list it, and the library
// itself: every sound of every scanned folder and sample library, read from the caches the scans
// left in the app's data folder without opening an audio file, with the user's choices from each
// folder's project file laid over the analysed ones.
//
//   auto entries = library::load_dir(data / "Analysis", 50'000);
//   library::apply_choices(entries, library::project_choices(data / "Projects"));
//   auto samples = library::load_samples_dir(data / "Samples", 100'000 - entries.size());
//
// Nothing here fails: what cannot be read is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::library {

// A library entry: 19 keys in declaration order. Optional values are written as null; "look" is
// left out when empty. Missing "exists" reads as false and missing "look" as empty; every other
// plain key is required and refuses null.
struct LibraryEntry {
  std::string id;
  std::string root;
  std::optional<std::string> track_name;
  std::string rel_path;
  std::string abs_path;
  std::string file_name;
  std::string group;  // the instrument group, as text
  std::optional<std::string> instrument;
  std::string confidence;  // as text
  std::optional<float> tempo_bpm;
  std::optional<std::string> key;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
  std::optional<std::string> audio_hash;
  bool exists = false;
  std::string look;  // the sound's look for the interface
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};
QUOR_JSON_RECORD(LibraryEntry);

// ---- reading caches ----

// The "*.json" files of `folder` (the extension compared exactly; a name that is only ".json" has
// none) with their modification times through links (0 when unreadable), newest first; files of
// one time keep the listing's order. An unlistable folder gives none.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::filesystem::path>> json_files(
    const std::filesystem::path& folder);

using CacheReader = std::function<std::vector<LibraryEntry>(std::string_view content, bool check_files)>;

// Reads the newest files first, opening one only while fewer than `limit` entries were made, and
// cuts the result to `limit`: the newest folders stay whole.
[[nodiscard]] std::vector<LibraryEntry> load_with(const std::filesystem::path& folder, std::size_t limit,
                                                  const CacheReader& reader);
// A folder of analysis caches; a folder of sample caches.
[[nodiscard]] std::vector<LibraryEntry> load_dir(const std::filesystem::path& folder, std::size_t limit);
[[nodiscard]] std::vector<LibraryEntry> load_samples_dir(const std::filesystem::path& folder,
                                                         std::size_t limit);

// The audio assets of one analysis cache, by relative path. With `check_files`, `exists` says
// whether the file is a regular file now (links followed); without, it is true.
[[nodiscard]] std::vector<LibraryEntry> entries_from_cache(std::string_view content, bool check_files);
// The readable samples of one sample cache, by relative path.
[[nodiscard]] std::vector<LibraryEntry> entries_from_samples_cache(std::string_view content,
                                                                   bool check_files);
// One asset or sample as an entry; none for anything but an audio asset, a sample that failed to
// read, or a record without "absPath".
[[nodiscard]] std::optional<LibraryEntry> entry_from_asset(const json::Value& asset, std::string_view root,
                                                           bool check_files);
[[nodiscard]] std::optional<LibraryEntry> entry_from_sample(const json::Value& sample, std::string_view root,
                                                            bool check_files);
// "F# minor" from {"tonic": "F#", "mode": "minor"}; the tonic alone without a mode.
[[nodiscard]] std::optional<std::string> key_text(const json::Value& key);

// ---- the user's choices from the project files ----

struct Choice {
  std::string group;
  std::string name;                       // the track name; may be empty
  std::optional<std::string> instrument;  // present but empty: clears the entry's instrument
  friend bool operator==(const Choice&, const Choice&) = default;
};
// Folder root text -> asset id -> choice.
using Choices = std::map<std::string, std::map<std::string, Choice>>;

// Every project file ("*.json", exactly: a half-written temporary beside one never counts, nor a
// damaged file set aside as "*.damaged.json") of `folder`; a later file of the same root replaces an
// earlier one whole.
[[nodiscard]] Choices project_choices(const std::filesystem::path& folder);
// Lays the choices over the entries of analysis caches: group, instrument and track name.
void apply_choices(std::vector<LibraryEntry>& entries, const Choices& choices);

// "vocals" for the two vocal groups a project or label may name; every other text unchanged.
[[nodiscard]] std::string library_group(std::string_view group);

// Whether two paths name one place, compared component by component: repeated or trailing
// separators and a "." after the first component make no difference ("/a/b/", "/a//b" and
// "/a/./b" are "/a/b"), while ".." is kept as it is.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quor_core::library
