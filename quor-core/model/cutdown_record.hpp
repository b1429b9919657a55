// The record of one delivered cutdown, as its track's record file, the build manifest's notes and
// a delivery receipt all keep it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::deliver {

// One delivered cutdown. Nine keys are required; "heard" and "facts" are left out when empty and
// read as empty when missing.
struct EditRecord {
  double length = 0;  // seconds
  std::vector<std::string> files;
  std::string bars;
  std::vector<std::pair<double, double>> times;  // kept stretches, start and end in seconds
  std::string kind;
  std::uint64_t joins = 0;
  bool joins_ok = false;
  std::vector<std::string> fixes;
  bool final_hit_intact = false;
  std::vector<std::uint64_t> heard;  // heard joins, by number
  std::vector<std::string> facts;
  friend bool operator==(const EditRecord&, const EditRecord&) = default;
};
QUOR_JSON_RECORD(EditRecord);

}  // namespace quor_core::cutdown::deliver
