// Join checks: for one song, whether an edit may leave at one bar line and land at a later one,
// with a score for how alike the two sides are, or the reason it may not; how far the edit point
// moves to carry a vocal pickup, a drum fill or to fit between lead notes; and how long the start
// of an edit waits so that it does not begin inside a lead phrase.
//
//   cutdown::Joins joins(map, std::move(sim));
//   auto verdict = joins.check(8, 24, false);   // {ok, score, why}
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quor-core/cutdown/edit.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown {

struct JoinCheck {
  bool ok = false;
  double score = 0;  // 0 when not ok
  std::string why;   // empty when ok
  friend bool operator==(const JoinCheck&, const JoinCheck&) = default;
};

// Why a map (with its similarity rows) can't be planned on: a bar-line list that is empty, not
// finite or runs backwards; per-bar rows shorter than the bars; a table that isn't square over the
// bars; sections, hook sections, intro or ending bar lines past the bars. Empty when every
// invariant the planner and the join checker rely on holds. A map read back from a cache that
// fails this is treated as not cached.
[[nodiscard]] std::optional<std::string> map_fault(const arrange::StructureMap& map, const BarMatrix& sim);

// The map's flat similarity table as rows; absent when it doesn't hold exactly bars × bars values.
[[nodiscard]] std::optional<BarMatrix> similarity_rows(const arrange::StructureMap& map);

// The per-song join checker. Borrows `map`, which must outlive it and satisfy `map_fault` (the
// planner checks before building one). One thread at a time: `check` remembers its answers.
class Joins {
 public:
  Joins(const arrange::StructureMap& map, BarMatrix sim);

  // The verdict on leaving at bar line `a` and landing at `b`; `last` loosens the energy rule for
  // the join into the song's ending. Remembered per (a, b, last).
  [[nodiscard]] JoinCheck check(std::size_t a, std::size_t b, bool last);

  // For an edit starting at bar line `i`: seconds to wait after it so as not to start inside a lead
  // phrase (0 when none runs across), absent when no moment within the bar is clear.
  [[nodiscard]] std::optional<double> head_wait(std::size_t i) const;

  // What the first edge-passing check of (a, b) recorded; 0 and no carry when never checked.
  [[nodiscard]] double lead_shift(std::size_t a, std::size_t b) const;
  [[nodiscard]] double drum_shift(std::size_t a, std::size_t b) const;
  [[nodiscard]] Carry carry(std::size_t a, std::size_t b) const;

  // The lead spans, with (-1, -1) standing in for none.
  [[nodiscard]] const std::vector<std::pair<double, double>>& lead_spans() const { return lead_spans_; }
  [[nodiscard]] std::size_t bar_count() const { return n_; }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
      return std::hash<std::size_t>{}(p.first * 1000003U ^ p.second);
    }
  };
  struct KeyHash {
    std::size_t operator()(const std::tuple<std::size_t, std::size_t, bool>& k) const noexcept {
      return std::hash<std::size_t>{}((std::get<0>(k) * 1000003U ^ std::get<1>(k)) * 2U + std::get<2>(k));
    }
  };

  const arrange::StructureMap& map_;
  std::size_t n_ = 0;
  BarMatrix sim_;
  std::vector<double> sim_sorted_;
  BarMatrix chroma_sim_;
  std::vector<double> chroma_sorted_;
  std::vector<std::pair<double, double>> lead_spans_;
  std::vector<std::pair<double, double>> lead_spans_in_;
  std::vector<std::pair<double, double>> lead_spans_out_;
  std::vector<std::uint8_t> fill_;
  std::vector<double> period_before_;
  std::vector<double> period_after_;
  bool has_drums_ = false;
  std::unordered_map<std::tuple<std::size_t, std::size_t, bool>, JoinCheck, KeyHash> verdicts_;
  std::unordered_map<std::pair<std::size_t, std::size_t>, double, PairHash> lead_shift_;
  std::unordered_map<std::pair<std::size_t, std::size_t>, double, PairHash> drum_shift_;
  std::unordered_map<std::pair<std::size_t, std::size_t>, Carry, PairHash> carry_;
};

namespace internal {

// The median of a list (mean of the middle two for an even count, 0 for none).
[[nodiscard]] double median(std::vector<double> values);

// The share of a sorted list strictly below `x`; 0 for an empty list.
[[nodiscard]] double share_below(const std::vector<double>& sorted, double x);

}  // namespace internal

}  // namespace quor_core::cutdown
