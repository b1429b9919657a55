// What the user heard when auditioning an edit, as `cutdown_mark` sends it back: the edit
// (`HeardEdit`), its joins (`HeardJoin`) and its final hit (`HeardHit`). They read the snake-case
// objects of a made cutdown, taking only the keys they need.
//
//   auto edit = json::read_value<std::optional<notes::HeardEdit>>(*heard.find("candidate"));
#pragma once

#include <optional>
#include <string>

#include "quor-core/cutdown/plan.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::notes {

// Null as a whole is no edit. "segments" required, "end_kind" the empty text when missing.
struct HeardEdit {
  Segments segments;
  std::string end_kind;
  friend bool operator==(const HeardEdit&, const HeardEdit&) = default;
};
QUOR_JSON_RECORD(HeardEdit);

// "edit_at" required; any number.
struct HeardJoin {
  double edit_at = 0;
  friend bool operator==(const HeardJoin&, const HeardJoin&) = default;
};
QUOR_JSON_RECORD(HeardJoin);

// Null as a whole is no final hit; "at" missing or null is a hit with no time; [] and [at] too.
struct HeardHit {
  std::optional<double> at;
  friend bool operator==(const HeardHit&, const HeardHit&) = default;
};
QUOR_JSON_RECORD(HeardHit);

}  // namespace quor_core::cutdown::notes
