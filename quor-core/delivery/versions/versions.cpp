/*
 * Lends the JSON layer one shared name table for VersionKind; only names are passed, so their
 * order must match the enum's.
 */
#include "quor-core/delivery/versions/versions.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::versions {

const json::Enum& json_enum(const VersionKind*) {
  static const json::Enum e("VersionKind", {"fullMix", "instrumental", "underscore", "clean", "explicit",
                                            "aCappella", "cut60", "cut30", "cut15", "alternate"});
  return e;
}

}  // namespace quor_core::delivery::versions
