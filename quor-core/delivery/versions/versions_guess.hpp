// Which versions of a track a delivered file is, read from its name and, when known, its length:
// word tests on the name in a fixed order (a cappella, instrumental, TV mix, underscore, clean,
// explicit, alternate mixes), then a cutdown test on the name and the length, then the full mix
// when nothing else was named. The words that name a version, a leading track number and the key
// beside a tempo are left out of the track's name.
//
//   guess("My Song (Instrumental) 30s.wav", 30.2)
//   // kinds {instrumental, cut30}, high, "The name says instrumental; a cutdown by name and
//   // length.", track "My Song", key "my song"
//
// The grouping of files into tracks, and the stem test, are in tracks.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "quor-core/delivery/versions/tracks.hpp"
#include "quor-core/delivery/versions/versions.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"

namespace quor_core::delivery::versions {

// `name` is a file name with its extension (a relative path's '/' separates words like any other
// punctuation); `duration_secs` the decoded length when known. Never fails; `kinds` is never empty.
[[nodiscard]] VersionGuess guess(std::string_view name, std::optional<double> duration_secs);

}  // namespace quor_core::delivery::versions
