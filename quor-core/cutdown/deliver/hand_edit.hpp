// Edits built by hand on the Cutdowns screen: the kept stretches the user dragged into place,
// checked join by join with the engine's join checker and turned into an edit the renderer makes
// like a planned one.
//
//   QUOR_TRY(auto edit, deliver::custom_candidate(track, {{0, 8}, {16, 24}}));
#pragma once

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/plan.hpp"

namespace quor_core::cutdown::deliver {

// The edit of `segments` (bar-line pairs, in order; touching stretches are one stretch and make no
// join). Errors (Message): "That edit's bars don't run in order: press Find edits again."; "The
// join at bar {out} → bar {in} {why}: Zelv won't make it." for the first join that fails.
[[nodiscard]] Result<Candidate> custom_candidate(const Analysed& track, const Segments& segments);

}  // namespace quor_core::cutdown::deliver
