// What `cutdown_another` is asked for: the kind of change (`AskKind`) and the identities of edits
// already shown, tried or failed (`EditId`). Read only.
//
//   auto seen = json::read_value<std::vector<another::EditId>>(*args.find("seen"));
#pragma once

#include <cstdint>
#include <string>

#include "quor-core/cutdown/plan.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::another {

enum class AskKind : std::uint8_t { Any, Start, Ending, FewerJoins };
QUOR_JSON_ENUM(AskKind);

// An edit by its segments and ending: "segments" required, "endKind" the empty text when missing
// (null is refused); also the array [segments, endKind].
struct EditId {
  Segments segments;
  std::string end_kind;
  friend bool operator==(const EditId&, const EditId&) = default;
};
QUOR_JSON_RECORD(EditId);

}  // namespace quor_core::cutdown::another
