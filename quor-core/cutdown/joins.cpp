/*
 * Decides whether a song can be cut from one bar line to another, and by how much the cut has to
 * move. map_fault and similarity_rows vet and reshape the map first; the Joins constructor then
 * precomputes chroma similarities, sorted rankings and local bar lengths. Joins::check combines
 * these with the lead and drum helpers, stores the shifts per bar pair and remembers the verdict.
 * The lead_shift, drum_shift and carry getters only read what check stored, so check has to run
 * first for a pair. head_wait stands apart and needs only the constructed object.
 */
#include "quor-core/cutdown/joins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/bars.hpp"

namespace quor_core::cutdown {
namespace {

using Spans = std::vector<std::pair<double, double>>;

// Grid of the searches for a clear moment in move_off_lead and head_wait; steps_in counts in the
// same unit, so the two must stay tied to this constant.
constexpr double kStepSeconds = 0.02;

Spans or_none(const Spans& spans) { return spans.empty() ? Spans{{-1.0, -1.0}} : spans; }

// Collects the values above the diagonal, so a bar's likeness to itself doesn't skew the ranking:
// 4 bars give 6 values. With fewer than two bars there are no pairs, and {0, 1} keeps the list
// non-empty.
std::vector<double> sorted_pairs(const BarMatrix& m, std::size_t n) {
  if (n <= 1) return {0.0, 1.0};
  std::vector<double> out;
  out.reserve(n * (n - 1) / 2);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = k + 1; i < n; ++i) out.push_back(m[k][i]);
  }
  // strong_order is a total order even with NaN, where a plain < would break the sort's
  // requirements. share_below searches with the same order, and the two must not diverge.
  std::ranges::stable_sort(out, [](double x, double y) { return std::strong_order(x, y) < 0; });
  return out;
}

// True when a span reaches more than 0.05 s past t on both sides. A span ending at 9.95 doesn't
// cross t = 10, yet clean rejects that moment because its 0.1 s margin is still touched.
bool crosses(const Spans& spans, double t) {
  return std::ranges::any_of(spans, [t](const auto& s) { return s.first < t - 0.05 && s.second > t + 0.05; });
}

bool clean(const Spans& spans, double t) {
  return std::ranges::none_of(spans, [t](const auto& s) { return s.first < t + 0.1 && s.second > t - 0.1; });
}

// Steps of 20 ms that fit in `seconds`, truncated; NaN gives 0 and huge values saturate.
std::int64_t steps_in(double seconds) {
  const double q = seconds / kStepSeconds;
  if (std::isnan(q)) return 0;
  // The maximum rounds up to 2^63 as a double, which no longer fits the integer, hence >= rather
  // than >. Casting a NaN or an out-of-range double would be undefined behaviour.
  if (q >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (q <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(q);
}

// Needs from < to, or the division is 0/0. The calls in check satisfy this because the edge test
// has already ensured a >= 1 and b < n_.
double mean_of(const std::vector<double>& values, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return sum / static_cast<double>(to - from);
}

// Bars or groups outside the table read as silent, so callers may pass a group index that a
// shorter row lacks.
bool flag(const std::vector<std::vector<std::uint8_t>>& active, std::size_t bar, std::size_t g) {
  return bar < active.size() && g < active[bar].size() && active[bar][g] != 0;
}

arrange::Key key_at(const arrange::StructureMap& map, std::size_t bar) {
  const auto& [tonic, mode] = map.bar_key[bar];
  return arrange::Key{static_cast<std::size_t>(tonic), mode == "minor" ? "minor" : "major"};
}

}  // namespace

// Reports the first fault found. The order matters: the empty test comes before the subtraction
// that yields n, which would otherwise wrap around. Equal neighbouring bar lines pass, so a bar
// may have zero length.
std::optional<std::string> map_fault(const arrange::StructureMap& map, const BarMatrix& sim) {
  if (map.bars.empty()) return "the map has no bar lines";
  for (std::size_t i = 0; i < map.bars.size(); ++i) {
    if (!std::isfinite(map.bars[i]) || (i > 0 && map.bars[i] < map.bars[i - 1])) {
      return "the map's bar lines are not in order";
    }
  }
  const std::size_t n = map.bars.size() - 1;
  if (sim.size() != n) return "the bar similarity table doesn't match the bars";
  for (const auto& row : sim) {
    if (row.size() != n) return "the bar similarity table isn't square";
  }
  // The level list must match exactly, unlike the lists below that may run longer, because check
  // uses bar_db.size() as the end of its averaging window.
  if (map.bar_db.size() != n) return "the bar levels don't match the bars";
  if (map.chroma.size() < n || map.bar_key.size() < n || map.active.size() < n) {
    return "a per-bar list is shorter than the bars";
  }
  for (const auto& row : map.active) {
    if (row.size() != map.active.front().size()) return "the bar activity rows differ in length";
  }
  if (!map.fill.empty() && map.fill.size() < n) return "a per-bar list is shorter than the bars";
  for (const auto& s : map.sections) {
    if (s.start > s.end || s.end > n) return "a section lies past the bars";
  }
  if (map.hook) {
    for (auto index : map.hook->sections) {
      if (index >= map.sections.size()) return "the hook names a section that isn't there";
    }
  }
  // n itself is allowed here and for the final hit: n bars have n + 1 lines, numbered 0 to n.
  if (map.intro_bar > n) return "the intro ends past the bars";
  if (map.ending.hit_bar && *map.ending.hit_bar > n) return "the final hit lies past the bars";
  return std::nullopt;
}

std::optional<BarMatrix> similarity_rows(const arrange::StructureMap& map) {
  const std::size_t n = map.bars.empty() ? 0 : map.bars.size() - 1;
  if (map.similarity.size() != n * n) return std::nullopt;
  BarMatrix rows(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // The flat table is stored row by row: with 3 bars, the pair (1, 2) sits at index 1 * 3 + 2 =
    // 5.
    for (std::size_t j = 0; j < n; ++j) rows[i][j] = static_cast<double>(map.similarity[i * n + j]);
  }
  return rows;
}

// Reads per-bar lists by index without bounds checks, so the map must have passed map_fault. All
// later answers come from these tables plus the borrowed map.
Joins::Joins(const arrange::StructureMap& map, BarMatrix sim) : map_(map), sim_(std::move(sim)) {
  n_ = map.bars.empty() ? 0 : map.bars.size() - 1;
  chroma_sim_.assign(n_, std::vector<double>(n_, 0.0));
  for (std::size_t i = 0; i < n_; ++i) {
    for (std::size_t j = 0; j < n_; ++j) {
      const auto& x = map.chroma[i];
      const auto& y = map.chroma[j];
      // Negative zero is the exact starting value for a sum. Starting at +0.0 would turn a sum of
      // negative zeros positive, and strong_order ranks the two apart.
      double sum = -0.0;
      for (std::size_t c = 0; c < std::min(x.size(), y.size()); ++c) sum += x[c] * y[c];
      chroma_sim_[i][j] = sum;
    }
  }
  chroma_sorted_ = sorted_pairs(chroma_sim_, n_);
  sim_sorted_ = sorted_pairs(sim_, n_);

  std::vector<double> d;
  for (std::size_t i = 0; i < n_; ++i) d.push_back(map.bars[i + 1] - map.bars[i]);
  period_before_.assign(n_ + 1, 0.0);
  period_after_.assign(n_ + 1, 0.0);
  if (n_ > 0) {
    period_before_[0] = d[0];
    for (std::size_t i = 1; i <= n_; ++i) {
      period_before_[i] =
          internal::median({d.begin() + static_cast<std::ptrdiff_t>(i - std::min<std::size_t>(i, 4)),
                            d.begin() + static_cast<std::ptrdiff_t>(i)});
    }
    for (std::size_t i = 0; i < n_; ++i) {
      period_after_[i] = internal::median({d.begin() + static_cast<std::ptrdiff_t>(i),
                                           d.begin() + static_cast<std::ptrdiff_t>(std::min(i + 4, n_))});
    }
    period_after_[n_] = d[n_ - 1];
  }
  lead_spans_ = or_none(map.lead_spans);
  lead_spans_in_ = or_none(map.lead_spans_in);
  lead_spans_out_ = or_none(map.lead_spans_out);
  fill_ = map.fill.empty() ? std::vector<std::uint8_t>(n_, 0) : map.fill;
  has_drums_ = std::ranges::find(map.groups, "drums") != map.groups.end();
}

namespace {

// The share of the groups playing through bar a that still play at bar b (1 when none plays on).
double parts_kept(const std::vector<std::vector<std::uint8_t>>& active, std::size_t a, std::size_t b) {
  const std::size_t groups = a < active.size() ? active[a].size() : 0;
  const std::size_t shared = std::min(groups, b < active.size() ? active[b].size() : 0);
  std::size_t continuing = 0;
  std::size_t dropped = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // A group counts only if it plays on both sides of line a, in bars a - 1 and a. If four do and
    // one of them is silent in bar b, the result is 0.75. Requires a >= 1.
    if (!(flag(active, a - 1, g) && flag(active, a, g))) continue;
    ++continuing;
    if (g < shared && !flag(active, b, g)) ++dropped;
  }
  return continuing == 0 ? 1.0 : 1.0 - static_cast<double>(dropped) / static_cast<double>(continuing);
}

// A lead phrase that starts late in the bar before b and runs into it is carried across as a
// pickup: the join moves earlier by its lead-in (returned, negative) when the phrase stands alone
// and the moved join lands clear of the lead.
std::optional<double> lead_pickup(const Spans& lead, const std::vector<double>& bars, std::size_t a,
                                  std::size_t b) {
  const double ta = bars[a];
  const double tb = bars[b];
  for (const auto& [s, e] : lead) {
    // The phrase must start in bar b - 1, at least about 0.08 s before line b, and may end up to
    // 0.25 s before that line.
    if (!(s >= bars[b - 1] && s < tb - 0.08 && e > tb - 0.25)) continue;
    std::optional<double> prev;
    for (const auto& [s2x, e2] : lead) {
      if (e2 < s - 0.01 && (!prev || e2 > *prev)) prev = e2;
    }
    // Standing alone means a gap of at least 0.3 s since the latest phrase that ended before this
    // one.
    if (prev && !(s - *prev >= 0.3)) continue;
    // The join goes 0.04 s ahead of the phrase. With line b at 48.0 and a start at 47.5 the
    // lead-in is 0.54 s, so the function returns -0.54 and both sides of the join move by it.
    const double lead_in = (tb - s) + 0.04;
    const double tp = ta - lead_in;
    if (std::ranges::any_of(lead,
                            [tp](const auto& x) { return x.first < tp + 0.03 && x.second > tp - 0.03; })) {
      continue;
    }
    if (tp < ta) {
      double heard = 0;
      for (const auto& [s3, e3] : lead) heard += std::max(0.0, std::min(e3, ta) - std::max(s3, tp));
      // Moving earlier drops the stretch from tp to ta on the outgoing side, so lead may fill at
      // most 30% of it: about 0.16 s of a 0.54 s lead-in.
      if (!(heard / (ta - tp) <= 0.3)) continue;
    }
    return -numbers::round_half_away(lead_in, 3);
  }
  return std::nullopt;
}

// Where a join that risks cutting a lead phrase moves to: the nearest step (earlier first, later
// within half a bar) clear of the lead on both sides, by the lead's spans or else by its finer
// outgoing and incoming spans; cut when no step is clear.
struct LeadMove {
  double shift = 0.0;
  bool cut = false;
  bool finer = false;
};

LeadMove move_off_lead(const Spans& lead, const Spans& lead_out, const Spans& lead_in,
                       const std::vector<double>& bars, std::size_t a, std::size_t b) {
  const double ta = bars[a];
  const double tb = bars[b];
  const double bar_before = bars[a] - bars[a - 1];
  const std::int64_t steps = steps_in(bar_before);
  LeadMove move;
  std::optional<double> found;
  if (steps >= 0) {
    const auto search = [&](const Spans& out, const Spans& in) -> std::optional<double> {
      // Tries 0, -0.02, +0.02, -0.04 and so on. In a 2 s bar, earlier steps reach back 2 s but
      // later ones stop at 1 s. The same step applies to both lines, which keeps the two sides
      // aligned.
      for (std::int64_t k = 0; k <= steps; ++k) {
        const double step = static_cast<double>(k) * kStepSeconds;
        if (k == 0) {
          if (clean(out, ta) && clean(in, tb)) return 0.0;
          continue;
        }
        if (clean(out, ta - step) && clean(in, tb - step)) return -step;
        if (step <= bar_before * 0.5 && clean(out, ta + step) && clean(in, tb + step)) return step;
      }
      return std::nullopt;
    };
    found = search(lead, lead);
    if (!found) {
      // Second attempt, with separate spans for each side. finer is set only if this one succeeds,
      // so it tells which spans the shift relies on.
      found = search(lead_out, lead_in);
      move.finer = found.has_value();
    }
  }
  if (found) {
    move.shift = *found;
  } else {
    move.cut = true;
  }
  return move;
}

// A drum fill in the bar before b with none before a is carried across: the drums switch a half
// or a whole bar early (returned, negative) when the two bars are the same length.
double drum_fill_shift(const std::vector<std::uint8_t>& fill, const std::vector<double>& bars, std::size_t a,
                       std::size_t b) {
  if (!(b - 1 < fill.size() && a - 1 < fill.size() && fill[b - 1] != 0 && fill[a - 1] == 0)) return 0.0;
  const double f = fill[b - 1] == 1 ? 0.5 : 1.0;
  const double la = bars[a] - bars[a - 1];
  const double lb = bars[b] - bars[b - 1];
  // The length difference is scaled by the part of the bar that moves. Bars of 2.0 s and 2.015 s
  // pass for a half-bar fill (0.0075) but not for a whole-bar one (0.015).
  return std::abs(la - lb) * f <= 0.01 ? -(f * lb) : 0.0;
}

}  // namespace

JoinCheck Joins::check(std::size_t a, std::size_t b, bool last) {
  const auto key = std::make_tuple(a, b, last);
  if (const auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
  // The code below reads bars a - 1, a, b - 1 and b, so both lines need a bar on each side. An
  // edge verdict is remembered, but no shift or carry is stored for it.
  if (a == b || a == 0 || a >= n_ || b == 0 || b >= n_) {
    JoinCheck edge{false, 0.0, "edge"};
    verdicts_.emplace(key, edge);
    return edge;
  }
  const auto& bars = map_.bars;
  const auto& bar_db = map_.bar_db;

  // A NaN on one side leaves the other; two NaNs leave NaN, which passes no test.
  const double s1 = sim_[a - 1][b - 1];
  const double s2 = sim_[a][b];
  // std::min with a NaN would depend on the order of its arguments, so each side is tested
  // explicitly.
  const double s_min = std::isnan(s1) ? s2 : (std::isnan(s2) ? s1 : std::min(s1, s2));
  const double p1 = internal::share_below(chroma_sorted_, chroma_sim_[a][b]);
  const double p2 = internal::share_below(chroma_sorted_, chroma_sim_[a - 1][b - 1]);
  const double p_max = std::max(p1, p2);
  const double p_min = std::min(p1, p2);
  const double kept = parts_kept(map_.active, a, b);
  const double key_fit = arrange::key_rel(key_at(map_, a - 1), key_at(map_, b));
  const double before = mean_of(bar_db, a - std::min<std::size_t>(a, 2), a);
  const double after = mean_of(bar_db, b, std::min(b + 2, bar_db.size()));
  const double energy_drop = before - after;

  // Lead phrases at the edit point.
  const auto across = [&](std::size_t i) { return i < map_.lead_across.size() && map_.lead_across[i]; };
  const bool risk = s_min < 0.9 && (across(a) || across(b) || crosses(lead_spans_, bars[a]) ||
                                    crosses(lead_spans_, bars[b]));
  const std::optional<double> pickup = lead_pickup(lead_spans_, bars, a, b);
  LeadMove move;
  // A pickup takes precedence over the search for a clear step, and a join with one is never
  // marked as cut. The drum shift below is worked out independently of both.
  if (pickup) {
    move.shift = *pickup;
  } else if (risk) {
    move = move_off_lead(lead_spans_, lead_spans_out_, lead_spans_in_, bars, a, b);
  }
  const double drum = has_drums_ ? drum_fill_shift(fill_, bars, a, b) : 0.0;
  const std::pair pair{a, b};
  // Stored before the verdict is known, so a refused join has its shifts too. They don't depend on
  // last; a second check with the other flag writes the same values.
  lead_shift_[pair] = move.shift;
  drum_shift_[pair] = drum;
  carry_[pair] = Carry{pickup.has_value(), drum != 0.0, move.finer};

  const double level_step = bar_db[b] - bar_db[a - 1];
  // Compares the level step at the join with the steps the song itself makes at lines a and b,
  // keeping the smaller difference. A join step of 2 against song steps of 1 and 4 gives 1, within
  // the 1.5 limit.
  const double natural = std::min(std::abs(level_step - (bar_db[a] - bar_db[a - 1])),
                                  std::abs(level_step - (bar_db[b] - bar_db[b - 1])));
  // The first rule that matches supplies the reason, so reordering the branches changes what is
  // reported though not which joins pass.
  const char* why = nullptr;
  if (move.cut) {
    // The logarithm treats speeding up and slowing down alike. Bars of 2.0 s against 2.1 s give
    // about 0.049 and fail; 2.05 s gives about 0.025 and passes.
    why = "cuts a lead/vocal phrase";
  } else if (period_after_[b] > 0 && std::abs(std::log(period_before_[a] / period_after_[b])) > 0.04) {
    why = "tempo changes";
  } else if (key_fit < 0.7 && chroma_sim_[a][b] < 0.9) {
    why = "key doesn't match";
  } else if (s_min < 0.9 && p_max < 0.6 && std::max(chroma_sim_[a][b], chroma_sim_[a - 1][b - 1]) < 0.9) {
    why = "chords don't match";
  } else if (s_min < 0.9 && kept < 0.6) {
    why = "parts would drop out";
  } else if (energy_drop > (last ? 6.0 : 4.0)) {
    why = "energy drops";
  } else if (natural > 1.5) {
    why = "level jump the music never makes";
  }
  JoinCheck result;
  if (why != nullptr) {
    result = JoinCheck{false, 0.0, why};
  } else {
    // The weights add up to 1. Ranks of 0.8 and 0.6, p_max 0.9, p_min 0.5 and all parts kept give
    // 0.28 + 0.15 + 0.135 + 0.2 = 0.765; an imperfect key fit lowers that to about 0.65.
    double score = 0.35 * internal::share_below(sim_sorted_, sim_[a][b]) +
                   0.25 * internal::share_below(sim_sorted_, sim_[a - 1][b - 1]) +
                   0.2 * p_max * (0.5 + 0.5 * p_min) + 0.2 * kept;
    if (key_fit != 1.0) score *= 0.85;
    result = JoinCheck{true, score, ""};
  }
  verdicts_.emplace(key, result);
  return result;
}

std::optional<double> Joins::head_wait(std::size_t i) const {
  if (i >= map_.lead_across.size() || !map_.lead_across[i]) return 0.0;
  if (i > n_) return std::nullopt;
  const double t = map_.bars[i];
  const std::size_t j = std::min(i + 1, n_);
  const std::int64_t steps = steps_in(map_.bars[j] - t);
  // Only the incoming spans matter, as nothing plays before the start. If a phrase ends 0.33 s
  // after the line, the 0.1 s margin makes 0.44 the first clear step. At the last line the bar has
  // no length, so only the line itself is tried.
  for (std::int64_t k = 0; k <= steps; ++k) {
    const double d = static_cast<double>(k) * kStepSeconds;
    if (clean(lead_spans_in_, t + d)) return numbers::round_half_away(d, 3);
  }
  return std::nullopt;
}

// A missing entry and a stored shift of zero both give 0, so the result can't tell whether the
// pair was checked.
double Joins::lead_shift(std::size_t a, std::size_t b) const {
  const auto found = lead_shift_.find({a, b});
  return found == lead_shift_.end() ? 0.0 : found->second;
}

double Joins::drum_shift(std::size_t a, std::size_t b) const {
  const auto found = drum_shift_.find({a, b});
  return found == drum_shift_.end() ? 0.0 : found->second;
}

Carry Joins::carry(std::size_t a, std::size_t b) const {
  const auto found = carry_.find({a, b});
  return found == carry_.end() ? Carry{} : found->second;
}

namespace internal {

// Takes the list by value because it sorts it: {2.0, 2.1, 1.9, 2.4} gives (2.0 + 2.1) / 2 = 2.05.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values, [](double x, double y) { return std::strong_order(x, y) < 0; });
  const std::size_t m = values.size() / 2;
  return values.size() % 2 == 1 ? values[m] : (values[m - 1] + values[m]) / 2.0;
}

double share_below(const std::vector<double>& sorted, double x) {
  if (sorted.empty()) return 0.0;
  // The lower bound leaves ties out: in {0.2, 0.4, 0.4, 0.9}, 0.4 has one value below it and
  // scores 0.25. The list must already be sorted by strong_order.
  const auto below = std::lower_bound(sorted.begin(), sorted.end(), x,
                                      [](double v, double y) { return std::strong_order(v, y) < 0; });
  return static_cast<double>(below - sorted.begin()) / static_cast<double>(sorted.size());
}

}  // namespace internal

}  // namespace quor_core::cutdown
