// Which version of a track a delivered file is (from its name and length), whether it is a stem,
// and the grouping of a check's files into tracks.
//
// Version guessing and grouping are not built yet: until they are, a name says nothing (an empty
// guess: no kinds, low confidence), no file is taken for a stem, and a check forms no tracks, so
// no version, stem, length or null-test rule runs and none reads as passed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/versions.hpp"
#include "quor-core/delivery/versions_found.hpp"

namespace quor_core::delivery::versions {

// The version a file or folder name suggests.
[[nodiscard]] VersionGuess guess(std::string_view name, std::optional<double> duration_secs);

// True when a file's folder or name marks it as a stem.
[[nodiscard]] bool is_stem(std::string_view rel_path);

// One file of a check, in report order.
struct GroupEntry {
  std::string rel_path;
  VersionGuess guess;
  bool is_stem = false;
};

struct Grouping {
  std::vector<TrackVersions> tracks;
  std::vector<std::string> loose_stems;  // stems that belong to no track
};

// The tracks the files form, with the versions the specification wants marked as missing.
[[nodiscard]] Grouping group(const std::vector<GroupEntry>& entries, const std::vector<VersionKind>& wanted);

}  // namespace quor_core::delivery::versions
