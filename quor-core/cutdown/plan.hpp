// Planning cutdowns: from a song-structure map and its bar similarity table, the edits of one
// length that keep a whole hook phrase and whose joins all pass, ranked, with up to three picks,
// or one sentence saying why none can be made. The edit records are in edit.hpp.
//
//   auto [plan, all] = cutdown::plan_for_length(map, sim, 4, 30.0);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/cutdown/edit.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown {

// The plan of one length. `refusal` is present only when `picks` is empty.
struct Plan {
  std::vector<Candidate> picks;
  std::vector<std::string> notes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hook_phrases;
  std::vector<Candidate> pool;  // the best 24, in rank order
  std::optional<std::string> refusal;
  double length = 0;
  std::uint64_t bar_step = 1;
  std::uint64_t phrase_bars = 0;
  std::uint64_t found = 0;
  std::map<std::string, std::uint64_t> reasons;
};

struct Planned {
  Plan plan;
  std::vector<Candidate> candidates;  // every passing edit, in rank order
  // Stop ended the search: the plan offers nothing, its refusal is `kStoppedPlan`, and it must not
  // be kept or shown as the song's answer.
  bool stopped = false;
};

inline constexpr std::string_view kStoppedPlan = "stopped";

// Asked every so often while planning; true once the user has pressed Stop. Empty: never stops.
using Stopped = std::function<bool()>;

// A `Stopped` that reads `flag` (none: never stops).
[[nodiscard]] Stopped stop_on(const std::atomic<bool>* flag);

// Plans edits of `length` seconds on a cut grid of `bar_step` bars (0 is taken as 1), ending on the
// song's own ending or, with `button`, on a bar line left to ring. Never fails: what can't be made
// is a refusal. A map or table that breaks the map's invariants is refused the same way. Asks
// `stopped` often enough that Stop ends a long search within a fraction of a second.
[[nodiscard]] Planned plan_scored(const arrange::StructureMap& map, const BarMatrix& sim,
                                  std::uint64_t bar_step, bool button, double length,
                                  const Stopped& stopped = {});

// The song's own ending when it has a real one and an edit fits it, else a button ending.
[[nodiscard]] Planned plan_for_length(const arrange::StructureMap& map, const BarMatrix& sim,
                                      std::uint64_t bar_step, double length, const Stopped& stopped = {});

// Button edits only; the plan alone (refused with `kStoppedPlan` when stopped).
[[nodiscard]] Plan plan_button(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                               double length, const Stopped& stopped = {});

// The stretches of the hook short enough to build an edit of `length` around, and the phrase
// length in bars they were cut to (0 when whole hook sections serve). Empty without a hook; the
// map's hook sections must lie within its sections.
struct HookPhrases {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> phrases;
  std::uint64_t bars = 0;
};
[[nodiscard]] HookPhrases hook_phrases(const arrange::StructureMap& map, double length);

// A length for people: 30, 22.5, inf.
[[nodiscard]] std::string secs_text(double seconds);

}  // namespace quor_core::cutdown
