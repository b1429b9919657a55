// The "make it pass" planner: turns a delivery that failed its check into the plan of a fixed copy
// beside it. It reads the report, the delivered files' tags and the delivery folder's listing, and
// never writes anything. The same report, options and folder give the same plan, so the copy can
// be written later from the plan the user saw.
//
//   NoCutdowns none;
//   QUOR_TRY(auto plan, plan_with(report, options, none));
//   // plan.files: every file of the copy; plan.manual: what is left to the user
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/fix/cutdown_maker.hpp"
#include "quor-core/delivery/fix/options.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::fix {

// The sentence of a report naming a path outside its delivery (absolute, through "..", or through
// a link leading out), which could otherwise make the copy read or take along foreign files.
inline constexpr std::string_view kOutsideDelivery =
    "The report names a file outside the delivery: check the delivery again.";

// The plan for a fixed copy of the checked delivery. Errors: NotAFolder for the delivery or the
// destination; Message "Choose where the fixed copy goes." (the delivery is a file system's root),
// "Choose a folder outside the delivery: Zelv never writes into it.", `kOutsideDelivery`, or a
// refusal of a planned file that would land in the copy's own ".zelv" folder; Io for a folder of
// the delivery that can't be listed. Nothing is written either way.
[[nodiscard]] Result<FixPlan> plan_with(const DeliveryReport& report, const FixOptions& options,
                                        CutdownMaker& maker);

// The places of a plan that listing the delivery's other files fills.
struct ExtrasInto {
  const std::set<std::string>& report_paths;  // the report's relative paths
  std::vector<std::pair<std::string, std::string>>& left_out;
  std::set<std::string>& output_names;  // lower-cased
  std::vector<std::string>& extras;
};

// Why a link, or a device or pipe, in the delivery isn't in the fixed copy.
inline constexpr std::string_view kLinkLeftOut =
    "a link: Zelv doesn't follow links, so what it points to isn't in the fixed copy";
inline constexpr std::string_view kNotAFileLeftOut =
    "not a regular file (a device, pipe or socket), so it isn't copied";
// Why an old check receipt found in the delivery isn't in the fixed copy.
inline constexpr std::string_view kOldReceiptLeftOut = "the old check receipt (the fixed copy gets its own)";
// Why a file whose name isn't UTF-8 isn't in the fixed copy: a plan names it only with its bad
// bytes replaced, and no file is found by that name.
inline constexpr std::string_view kNameNotTextLeftOut =
    "its name has bytes that aren't text, so Zelv can't copy it by name: rename it to take it along";

// Lists, depth first and by name, the files under `folder` (inside `root`) that the plan doesn't
// otherwise hold: old check receipts, links, devices, pipes and names that aren't UTF-8 go to
// `left_out` with the reason, reference files and files whose name no planned output takes go to
// `extras`. Hidden entries are passed over.
// Errors: Io for the first folder that can't be read; what was added before stays.
[[nodiscard]] Result<void> walk_extras(const std::filesystem::path& root, const std::filesystem::path& folder,
                                       ExtrasInto into);

}  // namespace quor_core::delivery::fix
