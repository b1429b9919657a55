// The track rules: whether a track has the versions the specification wants, whether it came with
// stems, whether its stems line up, and whether its versions and cutdowns have the right length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"

namespace quor_core::delivery {

// Appends the results of the track rules for one track, files looked up by relative path.
void check_track(const spec::DeliverySpec& spec, const versions::TrackVersions& track,
                 const std::vector<FileFacts>& files, RuleResults& results);

// One `stemsTogether` result for a group of stems, within `tolerance` frames.
void check_stems_together(std::uint64_t tolerance, const std::string& track, const std::string& label,
                          const std::vector<std::string>& stems, const std::vector<FileFacts>& files,
                          RuleResults& results);

// "Full mix", "Instrumental", ... "Alternate mix".
[[nodiscard]] std::string_view version_label(versions::VersionKind kind) noexcept;

}  // namespace quor_core::delivery
