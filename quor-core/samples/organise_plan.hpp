// What an organise plan tells the interface of the folders it fills: each folder of the layout with
// how many samples the plan puts there. Written only, as a list of [folder, count] pairs (arrays,
// never objects), [] when the plan fills no folder:
//
//   json::write(PlanFolders{{"Kicks", 12}, {"Snares", 4}});   // [["Kicks",12],["Snares",4]]
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quor_core::samples {

using PlanFolders = std::vector<std::pair<std::string, std::uint64_t>>;

}  // namespace quor_core::samples
