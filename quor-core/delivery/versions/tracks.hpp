// A delivery's files gathered into tracks: whether a file is a stem (by its folders and the words
// of its name), the words of a name, and the grouping of every file into tracks with the versions
// found, the versions the delivery spec lists that are missing, and the stems of each track.
// Everything here reads names only: no input or output, no state, no failure.
//
//   split_words("My_Song-TVmix 30s v2")   // {"My", "Song", "TVmix", "30s", "v2"}
//   is_stem("Stems/Song_Drums.wav")        // true
//   auto g = group(entries, spec.versions);  // tracks sorted by key, loose stems in order met
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/versions/versions.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"

namespace quor_core::delivery::versions {

// The words of `text`, case kept: runs of Unicode letters and digits; a lower-case letter followed
// by an upper-case one, and a letter followed by an ASCII digit, start a new word, except that a
// lone "v" or "V" keeps its digits ("v2"). A digit followed by a letter does not split ("30s").
[[nodiscard]] std::vector<std::string> split_words(std::string_view text);

// A file name up to its last '.', unless that '.' is the first character; then the whole name.
[[nodiscard]] std::string_view name_stem(std::string_view file_name) noexcept;

// True when a folder of `rel_path` ('/' between components) contains "stem" or is "multitrack(s)"
// (any case), or a word of the file name's stem is "stem" or "stems".
[[nodiscard]] bool is_stem(std::string_view rel_path);

// One file of a check, in the check's order. A file without a guess has an empty one.
struct GroupEntry {
  std::string rel_path;
  VersionGuess guess;
  bool is_stem = false;
};

struct Grouping {
  std::vector<TrackVersions> tracks;     // sorted by track key, byte by byte
  std::vector<std::string> loose_stems;  // stems that belong to no track, in the order met
};

// The tracks the files form. A stem goes to the track with the longest key found in its path (the
// later track on a tie), to the only track when none matches, else among the loose stems. Each
// track's `missing` lists the kinds of `wanted` it lacks, in `wanted`'s order, repeats kept.
[[nodiscard]] Grouping group(const std::vector<GroupEntry>& entries, const std::vector<VersionKind>& wanted);

}  // namespace quor_core::delivery::versions
