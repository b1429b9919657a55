// What the Cutdowns screen shows of an analysed track: its structure, its stems and the files left
// out, which mix types can be made, and per asked length the offered edits in the order of the
// user's learned taste.
//
//   QUOR_TRY(auto shown, deliver::preview(track, std::vector<double>{60, 30, 15}, taste));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/learn/learn.hpp"
#include "quor-core/cutdown/plan.hpp"

namespace quor_core::cutdown::deliver {

// The cut grid of a length: 2 bars for 15 s and less, else 4.
[[nodiscard]] std::uint64_t bar_step_for(double length);

// For a length no edit can be made at: the nearest whole-second lengths on either side (within
// `kNearestReach` seconds, 5 s to the song's length or 300 s) that would give an edit, as the
// words "24 s or 37 s would work"; none when there is none.
inline constexpr double kNearestReach = 60;
[[nodiscard]] std::optional<std::string> lengths_that_work(const Analysed& track, double length,
                                                           const Stopped& stopped = {});

// The plan of a checked length with its pool, a refusal naming the lengths that would work, every pool
// candidate labelled "Likely" (a trusted grid, fewer than three joins and every join at least 0.7) or
// "Unsure". Planned once per length and kept with the track; shared and never changed. A plan that
// `stopped` ended is `Planned::stopped` and is not kept.
[[nodiscard]] std::shared_ptr<const Planned> labelled_plan(const Analysed& track, double length,
                                                           const Stopped& stopped = {});

// `labelled_plan` with the offered edits re-ranked by the taste; `learnt` when the order changed.
struct TastedPlan {
  Plan plan;
  bool learnt = false;
  bool stopped = false;  // Stop ended the planning: the plan offers nothing
};
[[nodiscard]] TastedPlan plan_with_taste(const Analysed& track, const learn::Taste& taste, double length,
                                         const Stopped& stopped = {});

// The preview of `lengths` (each 5 to 300 s; one that is not fails the whole preview with the
// length sentence; cancelled when `stopped` ends the planning). `roles` is left empty: the caller
// fills it.
[[nodiscard]] Result<Preview> preview(const Analysed& track, std::span<const double> lengths,
                                      const learn::Taste& taste, const Stopped& stopped = {});

}  // namespace quor_core::cutdown::deliver
