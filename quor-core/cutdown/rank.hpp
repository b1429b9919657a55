// Candidate ranking: turns the edit shapes whose joins all passed into scored, named candidates in
// rank order, and picks up to three that differ enough to offer, each labelled "Likely" or
// "Unsure".
//
//   auto ranked = cutdown::rank_shapes(shapes, inputs);   // ranked.candidates, ranked.picks
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quor-core/cutdown/edit.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown {

// [start, end) bar lines.
using BarSpan = std::pair<std::uint64_t, std::uint64_t>;

// One edit shape whose joins all passed, with the unrounded per-join values of the join checker.
struct EditShape {
  Segments segments;
  std::vector<double> join_q;
  std::vector<double> lead_shift;
  std::vector<double> drum_shift;
  std::vector<Carry> carry;
};

// What the planner prepared for one plan. `map` must satisfy `map_fault` and outlive the call.
struct RankInputs {
  const arrange::StructureMap* map = nullptr;
  double length = 0;
  std::size_t step = 1;
  bool button = false;
  std::vector<BarSpan> hook_phrases;
  std::vector<bool> hook_bars;                                // per bar
  std::map<std::uint64_t, std::optional<double>> head_waits;  // per start bar line
  std::set<std::uint64_t> button_boundaries;
  double hit = 0;
  double end = 0;
  std::vector<std::pair<double, double>> lead_spans;
};

struct Ranked {
  std::vector<Candidate> candidates;  // every shape, best first
  std::vector<Candidate> picks;       // at most three, with confidence
};

// Never fails; an empty list of shapes gives nothing.
[[nodiscard]] Ranked rank_shapes(const std::vector<EditShape>& shapes, const RankInputs& in);

// |A ∩ B| / |A ∪ B| of the bars two edits play; 0 when both play none.
[[nodiscard]] double bar_overlap(const Segments& a, const Segments& b);

}  // namespace quor_core::cutdown
