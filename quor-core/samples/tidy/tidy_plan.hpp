// Working out a tidy of a scanned folder in place: where each named file goes, which files are
// already in their place, and which wished-for names were taken. Reads the folder, writes nothing.
//
//   QUOR_TRY(auto plan, tidy::plan(folder, request, assets));
//   for (const auto& move : plan.moves) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/samples/tidy/tidy_request.hpp"

namespace quor_core::tidy {

struct TidyPlan {
  std::vector<TidyMove> moves;     // in the order the entries were resolved
  std::vector<std::string> notes;  // one sentence per renamed destination or repeated mention
  std::uint64_t unchanged = 0;     // named files already exactly where they belong
  std::uint64_t untouched = 0;     // files no entry names
};

// The folder's name for "Set aside".
inline constexpr std::string_view kSetAsideFolder = "Set aside";

// Plans the tidy of `folder` (absolute) from the request and the folder's scanned assets. An
// asset named more than once (two tracks, or a track and the set-aside list) moves once, to its
// first place; the later mentions get a note. Files whose place is already right keep it: no other
// entry is given their path. Errors: Message when a scanned path or a destination would leave
// the folder.
[[nodiscard]] Result<TidyPlan> plan(const std::filesystem::path& folder, const TidyRequest& request,
                                    const std::vector<model::Asset>& assets);

// The plan as `plan_tidy` answers it: {"moves","unchanged","untouched","notes"}, compact.
[[nodiscard]] std::string plan_json(const TidyPlan& plan);

}  // namespace quor_core::tidy
