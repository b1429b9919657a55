// The null tests a delivery check ends with: which stems are tested against which mix (a track's
// main full mix, or a cutdown's own mix for stems in a folder named after it), each test's result,
// and the record of each test.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"

namespace quor_core::delivery {

using ProgressFn = std::function<void(CheckProgress)>;

// The relative path of the track's main full mix, or nothing.
[[nodiscard]] std::optional<std::string> main_mix(const versions::TrackVersions& track,
                                                  const std::vector<FileFacts>& files);

// The stem's parent folder name when that folder holds a cutdown's stems ("Song 30s", "Stems
// 30sec", or a name the version guess takes for a cutdown), else nothing.
[[nodiscard]] std::optional<std::string> cut_folder(std::string_view stem_path);

// The stems of a track grouped by `cut_folder` (the empty name for the rest), groups in byte order
// of their names, each keeping the track's order.
[[nodiscard]] std::vector<std::pair<std::string, std::vector<std::string>>> stem_groups(
    const versions::TrackVersions& track);

// The null tests of every track with stems; appends their results and gives one record per test
// that ran. Errors: Cancelled only.
[[nodiscard]] Result<std::vector<TrackNull>> run_null_tests(
    const std::filesystem::path& root, const spec::DeliverySpec& spec, const std::vector<FileFacts>& files,
    const std::vector<versions::TrackVersions>& tracks, RuleResults& results, const ProgressFn& progress,
    const std::atomic<bool>& cancel);

}  // namespace quor_core::delivery
