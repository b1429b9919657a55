#include "quor-core/cutdown/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/cutdown/joins.hpp"
#include "quor-core/cutdown/rank.hpp"

namespace quor_core::cutdown {

namespace {

constexpr std::size_t kPoolSize = 24;
constexpr double kSlack = 1e-9;
constexpr double kShortfall = 1.5;

struct Limits {
  double phrase;
  std::size_t joins;
  double ring_short;
  double ring_long;
  double own_ring;
};

Limits limits_of(double t) {
  if (t <= 15) return {11.0, 1, 1.0, 3.0, 1.5};
  if (t <= 30) return {20.0, 2, 1.25, 3.75, 2.0};
  return {40.0, 2, 1.25, 3.75, 2.0};
}

Planned refused(Plan plan, std::string why) {
  plan.refusal = std::move(why);
  return Planned{std::move(plan), {}};
}

// Searches the shapes of one plan; the join checker and everything found live only for the call.
class Search {
 public:
  Search(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t step, bool button, double t,
         Plan& plan)
      : map_(map),
        bars_(map.bars),
        last_(map.bars.size() - 1),
        step_(step),
        button_(button),
        t_(t),
        lim_(limits_of(t)),
        joins_(map, sim),
        plan_(plan) {}

  // Returns the passing shapes; fills the plan's reasons and the first-met order of reasons.
  std::optional<std::string> run() {
    const auto phrases = hook_phrases(map_, t_);
    plan_.hook_phrases = phrases.phrases;
    plan_.phrase_bars = phrases.bars;
    if (phrases.phrases.empty()) {
      double shortest = std::numeric_limits<double>::infinity();
      for (auto index : map_.hook->sections) {
        const auto& s = map_.sections[index];
        shortest = std::min(shortest, bars_[std::min<std::uint64_t>(s.end, s.start + 2)] - bars_[s.start]);
      }
      return fmt::format(
          "the hook's shortest whole phrase is {:.0f} s, and a {} s edit has room for {} s of it", shortest,
          secs_text(t_), secs_text(lim_.phrase));
    }
    shortest_phrase_ = std::numeric_limits<double>::infinity();
    for (const auto& [a, b] : plan_.hook_phrases)
      shortest_phrase_ = std::min(shortest_phrase_, bars_[b] - bars_[a]);

    if (button_ && map_.ending.kind != "real ending") {
      plan_.notes.push_back(
          fmt::format("the song {}: the edit ends on a button",
                      map_.ending.kind == "fades out" ? "fades out" : "is cut off at the end"));
    }

    // Cut points.
    for (const auto& s : map_.sections) {
      cuts_.insert(s.start);
      for (auto b = s.start + step_; b < s.end; b += step_) cuts_.insert(b);
      cuts_.insert(s.end);
    }
    for (const auto& [a, b] : plan_.hook_phrases) {
      cuts_.insert(a);
      cuts_.insert(b);
    }
    std::erase_if(cuts_, [&](auto c) { return c > last_; });

    // Start points.
    const auto intro = map_.intro_bar;
    std::set<std::uint64_t> starts{intro};
    for (const auto& s : map_.sections) {
      if (s.label != "quiet" && s.start >= intro) starts.insert(s.start);
    }
    for (const auto& [p, pe] : plan_.hook_phrases) {
      starts.insert(p);
      for (std::uint64_t k = 1; k <= 4; ++k) {
        if (p < intro + k * step_) continue;
        const auto q = p - k * step_;
        if (k >= 3) {
          const bool held = cuts_.contains(q) || std::ranges::any_of(map_.sections, [&](const auto& s) {
                              return s.start <= q && s.end >= p;
                            });
          if (!held) continue;
        }
        starts.insert(q);
      }
    }

    // The ending side.
    if (button_) {
      for (const auto& s : map_.sections) boundaries_.insert(s.start);
      for (const auto& [a, b] : plan_.hook_phrases) boundaries_.insert(b);
      std::set<std::uint64_t> ends;
      for (const auto& [a, b] : plan_.hook_phrases) ends.insert(b);
      const std::uint64_t every = map_.phrase == 0 ? 4 : map_.phrase;
      for (const auto& s : map_.sections) {
        if (s.label == "quiet" || s.start <= intro) continue;
        for (auto b = s.start; b < s.end; b += every) ends.insert(b);
      }
      for (auto e : ends) {
        if (intro < e && e < last_ && bars_[e] + lim_.ring_short <= map_.duration &&
            map_.bar_db[e] >= map_.bar_db[e - 1] - 3) {
          button_ends_.push_back(e);
        }
      }
    } else {
      hit_bar_ = map_.ending.hit_bar.value_or(0);
      hit_ = map_.ending.hit.value_or(0.0);
      end_ = map_.ending.end.value_or(0.0);
      const double tail = std::min(std::max(end_ - hit_, 0.0), lim_.own_ring);
      if (hit_ - bars_[hit_bar_ >= 1 ? hit_bar_ - 1 : 0] + tail > t_) {
        return fmt::format("the ending alone is longer than {} s", secs_text(t_));
      }
      std::set<std::uint64_t> ending_starts{hit_bar_};
      for (std::uint64_t back : {1, 2, 4, 8}) {
        if (hit_bar_ >= back) ending_starts.insert(hit_bar_ - back);
      }
      for (auto c : cuts_) {
        if (c <= hit_bar_ && hit_bar_ <= c + 8) ending_starts.insert(c);
        if (c <= hit_bar_ && (hit_ + tail) - bars_[c] <= t_) ending_starts.insert(c);
      }
      for (auto e : ending_starts) {
        ending_starts_.push_back({e, hit_ + tail - bars_[e], end_ - bars_[e]});
      }
    }

    std::map<std::uint64_t, std::optional<double>> heads;
    for (auto s : starts) heads[s] = s == intro ? std::optional<double>(0.0) : joins_.head_wait(s);
    heads_ = std::move(heads);

    for (auto s : starts) {
      if (s > last_) continue;
      if (button_) {
        button_shapes(s);
      } else {
        own_shapes(s);
      }
    }
    return std::nullopt;
  }

  RankInputs rank_inputs() const {
    RankInputs in;
    in.map = &map_;
    in.length = t_;
    in.step = step_;
    in.button = button_;
    in.hook_phrases = plan_.hook_phrases;
    in.hook_bars.assign(last_, false);
    for (auto index : map_.hook->sections) {
      const auto& s = map_.sections[index];
      for (auto b = s.start; b < std::min<std::uint64_t>(s.end, last_); ++b) in.hook_bars[b] = true;
    }
    in.head_waits = heads_;
    in.button_boundaries = boundaries_;
    in.hit = hit_;
    in.end = end_;
    in.lead_spans = joins_.lead_spans();
    return in;
  }

  std::vector<EditShape> shapes;
  std::vector<std::string> reasons_met;
  double shortest_phrase_ = 0;

 private:
  struct EndingStart {
    std::uint64_t bar;
    double kept;
    double natural;
  };

  std::vector<std::uint64_t> cuts_between(std::uint64_t above, std::uint64_t below) const {
    std::vector<std::uint64_t> out;
    for (auto it = cuts_.upper_bound(above); it != cuts_.end() && *it < below; ++it) out.push_back(*it);
    return out;
  }

  // Button ends above `after` whose time lies within [lo, hi] seconds.
  std::vector<std::uint64_t> ends_within(std::uint64_t after, double lo, double hi) const {
    std::vector<std::uint64_t> out;
    auto it = std::ranges::lower_bound(button_ends_, lo - kSlack, {}, [&](auto e) { return bars_[e]; });
    for (; it != button_ends_.end() && bars_[*it] <= hi + kSlack; ++it) {
      if (*it > after) out.push_back(*it);
    }
    return out;
  }

  void button_shapes(std::uint64_t s) {
    for (auto e : button_ends_) {
      if (e <= s) continue;
      const double r = t_ - (bars_[e] - bars_[s]);
      if (r >= lim_.ring_short - kSlack && r <= lim_.ring_long + kSlack && bars_[e] + r <= map_.duration) {
        test({{s, e}});
      }
    }
    for (auto x : cuts_between(s, std::numeric_limits<std::uint64_t>::max())) {
      const double f = bars_[x] - bars_[s];
      if (f + lim_.ring_short > t_) break;
      for (auto y : cuts_between(x, last_)) {
        for (auto e :
             ends_within(y, bars_[y] + t_ - lim_.ring_long - f, bars_[y] + t_ - lim_.ring_short - f)) {
          if (map_.duration >= bars_[y] + t_ - f) test({{s, x}, {y, e}});
        }
        if (!(t_ > 15)) continue;
        for (auto z : cuts_between(y, last_)) {
          const double g = f + bars_[z] - bars_[y];
          if (g + lim_.ring_short > t_) break;
          for (auto w : cuts_between(z, last_)) {
            for (auto e :
                 ends_within(w, bars_[w] + t_ - lim_.ring_long - g, bars_[w] + t_ - lim_.ring_short - g)) {
              if (map_.duration >= bars_[w] + t_ - g) test({{s, x}, {y, z}, {w, e}});
            }
          }
        }
      }
    }
  }

  void own_shapes(std::uint64_t s) {
    for (const auto& e : ending_starts_) {
      if (e.bar < s) continue;
      if (e.bar == s) {
        if (e.kept <= t_ && e.natural >= t_ - kShortfall) test({{s, last_}});
        continue;
      }
      for (auto x : cuts_between(s, e.bar)) {
        const double f = bars_[x] - bars_[s];
        if (f + e.kept > t_) break;
        if (f + e.natural >= t_ - kShortfall) test({{s, x}, {e.bar, last_}});
        const double lo = t_ - kShortfall - f - e.natural;
        const double hi = t_ - f - e.kept;
        for (auto y : cuts_between(x, e.bar)) {
          for (auto z : cuts_between(y, e.bar)) {
            const double middle = bars_[z] - bars_[y];
            if (lo <= middle && middle <= hi) test({{s, x}, {y, z}, {e.bar, last_}});
          }
        }
      }
    }
  }

  void test(Segments parts) {
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
      if (parts[p].second < parts[p].first + 2) return;
    }
    const bool holds = std::ranges::any_of(plan_.hook_phrases, [&](const auto& ph) {
      return std::ranges::any_of(
          parts, [&](const auto& part) { return ph.first >= part.first && ph.second <= part.second; });
    });
    if (!holds || parts.size() - 1 > lim_.joins) return;
    EditShape shape;
    for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
      const auto a = parts[j].second;
      const auto b = parts[j + 1].first;
      const bool into_ending = !button_ && j + 2 == parts.size() && b + 8 >= hit_bar_;
      const auto verdict = joins_.check(a, b, into_ending);
      if (!verdict.ok) {
        if (plan_.reasons[verdict.why]++ == 0) reasons_met.push_back(verdict.why);
        return;
      }
      shape.join_q.push_back(verdict.score);
      shape.lead_shift.push_back(joins_.lead_shift(a, b));
      shape.drum_shift.push_back(joins_.drum_shift(a, b));
      shape.carry.push_back(joins_.carry(a, b));
    }
    shape.segments = std::move(parts);
    shapes.push_back(std::move(shape));
  }

  const arrange::StructureMap& map_;
  const std::vector<double>& bars_;
  std::uint64_t last_;
  std::uint64_t step_;
  bool button_;
  double t_;
  Limits lim_;
  Joins joins_;
  Plan& plan_;
  std::set<std::uint64_t> cuts_;
  std::set<std::uint64_t> boundaries_;
  std::vector<std::uint64_t> button_ends_;
  std::vector<EndingStart> ending_starts_;
  std::map<std::uint64_t, std::optional<double>> heads_;
  std::uint64_t hit_bar_ = 0;
  double hit_ = 0;
  double end_ = 0;
};

}  // namespace

std::string secs_text(double seconds) {
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  const auto digits = numbers::shortest_digits(seconds);
  if (!digits) return "NaN";
  return numbers::positional(*digits, numbers::WholeNumbers::Bare);
}

HookPhrases hook_phrases(const arrange::StructureMap& map, double length) {
  HookPhrases out;
  if (!map.hook) return out;
  const auto& bars = map.bars;
  const double limit = length <= 15 ? 11.0 : (length <= 30 ? 20.0 : 40.0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (auto index : map.hook->sections)
    spans.emplace_back(map.sections[index].start, map.sections[index].end);
  for (const auto& [a, b] : spans) {
    if (bars[b] - bars[a] <= limit) out.phrases.emplace_back(a, b);
  }
  if (!out.phrases.empty()) return out;
  for (std::uint64_t p : {16, 8, 4, 2}) {
    for (const auto& [a, b] : spans) {
      for (auto k = a + p; k <= b; k += p) {
        if (bars[k] - bars[k - p] <= limit) out.phrases.emplace_back(k - p, k);
      }
    }
    if (!out.phrases.empty()) {
      out.bars = p;
      return out;
    }
  }
  return out;
}

Planned plan_scored(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                    bool button, double length) {
  const std::uint64_t step = std::max<std::uint64_t>(bar_step, 1);
  Plan plan;
  plan.length = length;
  plan.bar_step = step;
  // A map that breaks its own invariants (a damaged cache, say) is refused, never indexed.
  if (map_fault(map, sim))
    return refused(std::move(plan), "the song's structure couldn't be read; analyse it again");
  if (!map.grid) plan.notes.emplace_back("no steady beat: cut on 2-second units, lower confidence");
  if (!map.hook) return refused(std::move(plan), "no hook found to build the edit around");

  Search search(map, sim, step, button, length, plan);
  if (auto refusal = search.run()) return refused(std::move(plan), std::move(*refusal));

  if (search.shapes.empty()) {
    // Where only a finer grid adds up and its edits break a rule, that rule is the reason to give.
    std::optional<Plan> finer_refused;
    if (step == 4 || step == 2) {
      auto finer = plan_scored(map, sim, step / 2, button, length);
      if (!finer.plan.picks.empty()) {
        finer.plan.notes.push_back(fmt::format("joins on a {}-bar grid ({}-bar steps couldn't land on {} s)",
                                               step / 2, step, secs_text(length)));
        return finer;
      }
      if (!finer.plan.reasons.empty()) finer_refused = std::move(finer.plan);
    }
    const auto lim = limits_of(length);
    const double allowance = button ? lim.ring_short : lim.own_ring;
    if (search.shortest_phrase_ > length - allowance) {
      // Both parts are named, so the sentence holds however the numbers round.
      return refused(std::move(plan),
                     fmt::format("the hook is {:.1f} s and the ending needs {} s after it, more than {} s",
                                 search.shortest_phrase_, secs_text(allowance), secs_text(length)));
    }
    if (!search.reasons_met.empty()) {
      std::string most = search.reasons_met.front();
      for (const auto& why : search.reasons_met) {
        if (plan.reasons[why] > plan.reasons[most]) most = why;
      }
      return refused(std::move(plan),
                     fmt::format("no edit keeping the hook passes the rules (most often: {})", most));
    }
    if (finer_refused) {
      plan.reasons = std::move(finer_refused->reasons);
      return refused(std::move(plan), finer_refused->refusal.value_or(""));
    }
    return refused(std::move(plan),
                   fmt::format("no whole bars add up to {} s with the ending", secs_text(length)));
  }

  auto ranked = rank_shapes(search.shapes, search.rank_inputs());
  plan.picks = std::move(ranked.picks);
  plan.pool.assign(
      ranked.candidates.begin(),
      ranked.candidates.begin() + static_cast<std::ptrdiff_t>(std::min(kPoolSize, ranked.candidates.size())));
  plan.found = ranked.candidates.size();
  return Planned{std::move(plan), std::move(ranked.candidates)};
}

Planned plan_for_length(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                        double length) {
  if (map.ending.kind != "real ending") return plan_scored(map, sim, bar_step, true, length);
  auto own = plan_scored(map, sim, bar_step, false, length);
  if (!own.plan.picks.empty()) return own;
  auto button = plan_scored(map, sim, bar_step, true, length);
  if (button.plan.picks.empty()) return own;
  button.plan.notes.push_back(fmt::format("the song's own ending doesn't fit {} s ({}): ends on a button",
                                          secs_text(length), own.plan.refusal.value_or("")));
  return button;
}

Plan plan_button(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                 double length) {
  return plan_scored(map, sim, bar_step, true, length).plan;
}

}  // namespace quor_core::cutdown
