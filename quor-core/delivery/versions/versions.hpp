// The versions a track can be delivered in: named in a specification's "versions" list and
// wherever a check reports a version (the kind found, the one a fix will make, those missing).
// Kinds compare in declaration order where they are sorted.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::versions {

// "fullMix", "instrumental", "underscore", "clean", "explicit", "aCappella", "cut60", "cut30",
// "cut15", "alternate".
enum class VersionKind : std::uint8_t {
  FullMix,
  Instrumental,
  Underscore,
  Clean,
  Explicit,
  ACappella,
  Cut60,
  Cut30,
  Cut15,
  Alternate,
};
QUOR_JSON_ENUM(VersionKind);

}  // namespace quor_core::delivery::versions
