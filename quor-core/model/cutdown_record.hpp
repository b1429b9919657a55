// The record of one delivered cutdown, as its track's record file, the build manifest's notes and
// a delivery receipt all keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::deliver {

// One join as the delivered files have it: `at` seconds into each file, where it leaves the song
// at song time `out` and comes back at `in` (both on the drums' own hits, so a hair off the bar
// lines of `times`). `shifts` names the stems that switch at another moment, each with how many
// seconds after `at` it does (a lead line sung into the bar switches early: a negative shift).
struct EditJoin {
  double at = 0;
  double out = 0;
  double in = 0;
  std::vector<std::pair<std::string, double>> shifts;
  friend bool operator==(const EditJoin&, const EditJoin&) = default;
};
QUOR_JSON_RECORD(EditJoin);

// One delivered cutdown. Nine keys are required; "heard" and "facts" are left out when empty and
// read as empty when missing. `times` holds the kept bars' lines; `start` (the song time of the
// files' first frame) and `cuts` (one per join) say where the audio was cut as rendered. Records
// written before these were kept have neither: they read as absent and empty.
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
  std::optional<double> start;
  std::vector<EditJoin> cuts;
  friend bool operator==(const EditRecord&, const EditRecord&) = default;
};
QUOR_JSON_RECORD(EditRecord);

}  // namespace quor_core::cutdown::deliver
