// The join judge's verdicts on an edit: one `JudgedJoin` per join (and for the edit's start and
// ending), gathered in a `JudgedEdit` with the line above which a join counts as heard.
//
//   auto value = json::to_value(judged_join);   // {"at":..,"audibility":..,"heard":..}
#pragma once

#include <optional>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::judge {

struct JudgedJoin {
  double at = 0;          // the join's time, seconds
  double audibility = 0;  // the join detector's score
  bool heard = false;     // the score lies above the judge's line
  friend bool operator==(const JudgedJoin&, const JudgedJoin&) = default;
};
QUOR_JSON_RECORD(JudgedJoin);

// "start" and "ending" are written as null when absent.
struct JudgedEdit {
  double line = 0;
  std::vector<JudgedJoin> joins;
  std::optional<JudgedJoin> start;
  std::optional<JudgedJoin> ending;
  friend bool operator==(const JudgedEdit&, const JudgedEdit&) = default;
};
QUOR_JSON_RECORD(JudgedEdit);

}  // namespace quor_core::cutdown::judge
