// What a delivery check found of a track's versions: the guess for each file (a file's "version"),
// and per track the versions found and the ones the delivery specification calls for that are missing (an
// element of the report's "tracks"). Every key is always written and required on reading; an
// empty list is written as []. A file whose version is not guessed has "version":null.
#pragma once

#include <string>
#include <vector>

#include "quor-core/delivery/versions/versions.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::delivery::versions {

// The versions one file is taken for, and why.
struct VersionGuess {
  std::vector<VersionKind> kinds;
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::string reason;  // e.g. "the name says clean"
  std::string track;
  std::string track_key;  // groups the files of one track
  friend bool operator==(const VersionGuess&, const VersionGuess&) = default;
};
QUOR_JSON_RECORD(VersionGuess);

// One version found for a track.
struct FoundVersion {
  VersionKind kind = VersionKind::FullMix;
  std::vector<std::string> files;
  music_model::Confidence confidence = music_model::Confidence::Low;
  friend bool operator==(const FoundVersion&, const FoundVersion&) = default;
};
QUOR_JSON_RECORD(FoundVersion);

struct TrackVersions {
  std::string track;
  std::string track_key;
  std::vector<FoundVersion> found;
  std::vector<VersionKind> missing;  // required by the specification, in its order
  std::vector<std::string> stems;
  friend bool operator==(const TrackVersions&, const TrackVersions&) = default;
};
QUOR_JSON_RECORD(TrackVersions);

}  // namespace quor_core::delivery::versions
