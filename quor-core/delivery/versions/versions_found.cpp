/*
 * Describes the three records of version results to the JSON layer, binding each member to its
 * key. Each function builds its table on the first call and afterwards returns the same static
 * object. The pointer parameter has no name and is not read: its type alone picks the overload.
 */
#include "quor-core/delivery/versions/versions_found.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::versions {

// A member left out of this chain would still count in operator== but would be missing from the
// JSON.
const json::Table& json_table(const VersionGuess*) {
  // clang-format off
  static const json::Record<VersionGuess> t = json::record<VersionGuess>("VersionGuess")
      .field<&VersionGuess::kinds>("kinds")
      .field<&VersionGuess::confidence>("confidence")
      .field<&VersionGuess::reason>("reason")
      .field<&VersionGuess::track>("track")
      .field<&VersionGuess::track_key>("trackKey");
  // clang-format on
  return t;
}

const json::Table& json_table(const FoundVersion*) {
  // clang-format off
  static const json::Record<FoundVersion> t = json::record<FoundVersion>("FoundVersion")
      .field<&FoundVersion::kind>("kind")
      .field<&FoundVersion::files>("files")
      .field<&FoundVersion::confidence>("confidence");
  // clang-format on
  return t;
}

const json::Table& json_table(const TrackVersions*) {
  // clang-format off
  static const json::Record<TrackVersions> t = json::record<TrackVersions>("TrackVersions")
      .field<&TrackVersions::track>("track")
      .field<&TrackVersions::track_key>("trackKey")
      .field<&TrackVersions::found>("found")
      .field<&TrackVersions::missing>("missing")
      .field<&TrackVersions::stems>("stems");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::versions
