/*
 * Answers every call with a default result (an empty guess, no stem, no tracks) and reads none of
 * its arguments.
 */
#include "quor-core/delivery/versions_guess.hpp"

namespace quor_core::delivery::versions {

VersionGuess guess(std::string_view /*name*/, std::optional<double> /*duration_secs*/) { return {}; }

bool is_stem(std::string_view /*rel_path*/) { return false; }

Grouping group(const std::vector<GroupEntry>& /*entries*/, const std::vector<VersionKind>& /*wanted*/) {
  return {};
}

}  // namespace quor_core::delivery::versions
