/*
 * Plans shortened edits of a song: it enumerates sequences of bar ranges that keep a whole hook
 * phrase and reach the wanted length, then has them ranked. `plan_for_length` chooses between the
 * song's own ending and a cut "button" ending, and `plan_scored` does the work for one of them.
 * Within it a `Search` first collects hook phrases, cut points, start bars and endings, then
 * combines them, dropping shapes whose joins fail and counting why. If nothing passes, the bar
 * step is halved or a refusal is worded from what the search left behind. A stop request discards
 * partial results.
 */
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

// Caps only `plan.pool`; `plan.found` and the returned candidates still cover everything the
// ranking gave.
constexpr std::size_t kPoolSize = 24;
// Tolerance in seconds for comparing sums of bar times, so that rounding does not drop an end
// lying exactly on a limit.
constexpr double kSlack = 1e-9;
// How many seconds an edit on the song's own ending may fall short. A 30 s edit must run at least
// 28.5 s with the full ending, and at most 30 s with the capped one.
constexpr double kShortfall = 1.5;

// Limits in seconds, except `joins`, which is a count. `ring_short` and `ring_long` bound the time
// left after a button end, while `own_ring` caps how much of the song's own tail has to fit in the
// length.
struct Limits {
  double phrase;
  std::size_t joins;
  double ring_short;
  double ring_long;
  double own_ring;
};

// Each bound belongs to the lower row: 15 s still gets one join, anything above it gets two.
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
  // `last_` is the index of the closing bar line, and the subtraction would wrap on an empty list,
  // so the map has to be checked before a Search is built. The map, plan and stop function are
  // held by reference and must outlive the object.
  Search(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t step, bool button, double t,
         Plan& plan, const Stopped& stopped)
      : map_(map),
        bars_(map.bars),
        last_(map.bars.size() - 1),
        step_(step),
        button_(button),
        t_(t),
        lim_(limits_of(t)),
        joins_(map, sim),
        plan_(plan),
        stopped_(stopped) {}

  // Returns the passing shapes; fills the plan's reasons and the first-met order of reasons.
  std::optional<std::string> run() {
    // The returned text is a refusal. An empty return means only that the search was not refused:
    // the caller must look at `halted` first and then at whether `shapes` is empty.
    if (stopped_ && stopped_()) {
      halted = true;
      return std::nullopt;
    }
    const auto phrases = hook_phrases(map_, t_);
    plan_.hook_phrases = phrases.phrases;
    plan_.phrase_bars = phrases.bars;
    if (phrases.phrases.empty()) {
      double shortest = std::numeric_limits<double>::infinity();
      for (auto index : map_.hook->sections) {
        const auto& s = map_.sections[index];
        // Measures the first two bars of the section, or the whole section if it is shorter,
        // because two bars is the smallest phrase `hook_phrases` tries.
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
    std::set<std::uint64_t> cuts;
    // The grid starts afresh at each section: with a step of 4, a section over bars 5 to 12 gives
    // cuts at 5, 9 and 12.
    for (const auto& s : map_.sections) {
      cuts.insert(s.start);
      for (auto b = s.start + step_; b < s.end; b += step_) cuts.insert(b);
      cuts.insert(s.end);
    }
    for (const auto& [a, b] : plan_.hook_phrases) {
      cuts.insert(a);
      cuts.insert(b);
    }
    std::erase_if(cuts, [&](auto c) { return c > last_; });
    cuts_.assign(cuts.begin(), cuts.end());
    first_end_.assign(last_ + 1, std::numeric_limits<std::uint64_t>::max());
    for (const auto& [a, b] : plan_.hook_phrases) first_end_[a] = std::min(first_end_[a], b);
    // Carries the least end backwards, so one lookup answers whether a range holds a phrase. With
    // phrases (4, 8) and (12, 16), bars 0 to 4 get 8 and bars 5 to 12 get 16: the range 2 to 10
    // holds a phrase, 5 to 10 does not. Bars after the last phrase start keep the maximum, which
    // no range reaches.
    for (auto p = last_; p-- > 0;) first_end_[p] = std::min(first_end_[p], first_end_[p + 1]);

    // Start points.
    const auto intro = map_.intro_bar;
    std::set<std::uint64_t> starts{intro};
    for (const auto& s : map_.sections) {
      if (s.label != "quiet" && s.start >= intro) starts.insert(s.start);
    }
    for (const auto& [p, pe] : plan_.hook_phrases) {
      starts.insert(p);
      for (std::uint64_t k = 1; k <= 4; ++k) {
        // Keeps the unsigned subtraction below from wrapping and the lead-in from starting before
        // the intro bar. With intro 2, step 4 and a phrase at 9, one step back gives 5 and two
        // steps are skipped.
        if (p < intro + k * step_) continue;
        const auto q = p - k * step_;
        // Longer lead-ins, three or four steps, count only if they begin on a cut point or inside
        // a section that lasts until the phrase.
        if (k >= 3) {
          const bool held =
              std::ranges::binary_search(cuts_, q) ||
              std::ranges::any_of(map_.sections, [&](const auto& s) { return s.start <= q && s.end >= p; });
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
      // A phrase length of zero would keep the loop below from advancing, so it becomes 4.
      const std::uint64_t every = map_.phrase == 0 ? 4 : map_.phrase;
      for (const auto& s : map_.sections) {
        if (s.label == "quiet" || s.start <= intro) continue;
        for (auto b = s.start; b < s.end; b += every) ends.insert(b);
      }
      for (auto e : ends) {
        // An end needs enough recording after it for the shortest ring, and its bar may be at most
        // 3 below the level of the bar before. Since `e` is above the intro bar, `e - 1` is valid.
        // The ends are added in ascending order, which the binary searches over `button_ends_`
        // depend on.
        if (intro < e && e < last_ && bars_[e] + lim_.ring_short <= map_.duration &&
            map_.bar_db[e] >= map_.bar_db[e - 1] - 3) {
          button_ends_.push_back(e);
        }
      }
    } else {
      hit_bar_ = map_.ending.hit_bar.value_or(0);
      hit_ = map_.ending.hit.value_or(0.0);
      end_ = map_.ending.end.value_or(0.0);
      // Only this much tail must fit. With the hit at 100 s, the end at 104 s and a cap of 2 s, an
      // ending that starts at 80 s has `kept` 22 and `natural` 24.
      const double tail = std::min(std::max(end_ - hit_, 0.0), lim_.own_ring);
      if (hit_ - bars_[hit_bar_ >= 1 ? hit_bar_ - 1 : 0] + tail > t_) {
        return fmt::format("the ending alone is longer than {} s", secs_text(t_));
      }
      std::set<std::uint64_t> ending_starts{hit_bar_};
      for (std::uint64_t back : {1, 2, 4, 8}) {
        if (hit_bar_ >= back) ending_starts.insert(hit_bar_ - back);
      }
      // Beyond the fixed distances, a cut can open the ending if it lies within eight bars of the
      // hit, or at any distance if the stretch from there fits the whole length.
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
      if (s > last_ || halted) continue;
      if (button_) {
        button_shapes(s);
      } else {
        own_shapes(s);
      }
    }
    return std::nullopt;
  }

  // Meaningful only after `run`, which fills the phrases, head waits, boundaries and ending times
  // copied here.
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
  // Reasons in the order they were first met; `plan_scored` uses this order to settle ties.
  std::vector<std::string> reasons_met;
  double shortest_phrase_ = 0;
  bool halted = false;  // Stop was pressed: what was found is incomplete

 private:
  struct EndingStart {
    std::uint64_t bar;
    double kept;
    double natural;
  };
  using Part = std::pair<std::uint64_t, std::uint64_t>;
  // A range of `button_ends_` by index.
  struct Ends {
    std::size_t from;
    std::size_t to;
  };

  // Asks the stop now and then; once it is set every loop unwinds.
  bool tick() {
    if (halted) return true;
    // Calls the stop function once in 1024 steps to keep the inner loops cheap. Once set, `halted`
    // stays set, so the enclosing loops end as well.
    if ((++ticks_ % kTicksPerAsk) == 0 && stopped_ && stopped_()) halted = true;
    return halted;
  }

  // A hook phrase lies wholly inside bars [p, q).
  bool holds(std::uint64_t p, std::uint64_t q) const { return p < first_end_.size() && first_end_[p] <= q; }

  std::size_t cut_after(std::uint64_t c) const {
    return static_cast<std::size_t>(std::ranges::upper_bound(cuts_, c) - cuts_.begin());
  }
  std::size_t end_at_or_after(std::uint64_t e) const {
    return static_cast<std::size_t>(std::ranges::lower_bound(button_ends_, e) - button_ends_.begin());
  }

  // The button ends after `after` whose time lies within [lo, hi] seconds, from `least` on.
  Ends ends_within(std::uint64_t after, double lo, double hi, std::uint64_t least) const {
    const auto time = [&](auto e) { return bars_[e]; };
    const auto b = button_ends_.begin();
    const auto from = std::ranges::lower_bound(button_ends_, lo - kSlack, {}, time) - b;
    const auto to = std::ranges::upper_bound(button_ends_, hi + kSlack, {}, time) - b;
    // Takes the strictest of three lower bounds. When no phrase starts at or after a bar, `least`
    // is the maximum value and the search lands past the last end, so the range comes out empty.
    // The `max` below keeps an empty range from running backwards.
    const auto first = std::max<std::size_t>(
        {static_cast<std::size_t>(from), end_at_or_after(after + 1), end_at_or_after(least)});
    return {first, std::max(first, static_cast<std::size_t>(to))};
  }

  // `count` shapes whose first failing join gave `why`.
  void count_failed(const std::string& why, std::uint64_t count) {
    // The lookup creates a zero entry, which marks a reason as new. `count` must be at least 1, or
    // the same reason would be listed twice.
    auto& n = plan_.reasons[why];
    if (n == 0) reasons_met.push_back(why);
    n += count;
  }

  // Records a shape whose joins have already passed: the check is repeated for its score only, and
  // `ok` is not looked at. The four join lists get one entry per join, and stay empty for a single
  // range.
  void keep(std::initializer_list<Part> parts) {
    EditShape shape;
    shape.segments.assign(parts.begin(), parts.end());
    for (std::size_t j = 0; j + 1 < shape.segments.size(); ++j) {
      const auto a = shape.segments[j].second;
      const auto b = shape.segments[j + 1].first;
      shape.join_q.push_back(joins_.check(a, b, into_ending(b, j + 2 == shape.segments.size())).score);
      shape.lead_shift.push_back(joins_.lead_shift(a, b));
      shape.drum_shift.push_back(joins_.drum_shift(a, b));
      shape.carry.push_back(joins_.carry(a, b));
    }
    shapes.push_back(std::move(shape));
  }

  bool into_ending(std::uint64_t landing, bool final_join) const {
    // Adding 8 to the landing avoids an unsigned subtraction. With the hit in bar 40, a final join
    // landing at 32 counts as entering the ending and one at 31 does not.
    return !button_ && final_join && landing + 8 >= hit_bar_;
  }

  // The shapes `head` + (at, e) for every e of `ends`: they share their joins, so one failing
  // join counts against every one of them without building any.
  void button_batch(std::initializer_list<Part> head, std::uint64_t at, Ends ends) {
    if (ends.from >= ends.to) return;
    std::uint64_t prev = head.begin()->second;
    for (auto it = head.begin() + 1; it != head.end(); ++it) {
      const auto v = joins_.check(prev, it->first, false);
      if (!v.ok) return count_failed(v.why, ends.to - ends.from);
      prev = it->second;
    }
    const auto v = joins_.check(prev, at, false);
    if (!v.ok) return count_failed(v.why, ends.to - ends.from);
    for (auto i = ends.from; i < ends.to; ++i) {
      if (head.size() == 1) {
        keep({*head.begin(), {at, button_ends_[i]}});
      } else {
        keep({*head.begin(), *(head.begin() + 1), {at, button_ends_[i]}});
      }
    }
  }

  // Tries every shape from start `s` that ends on a button: one unbroken range, two ranges with a
  // join, and for lengths above 15 s three ranges.
  void button_shapes(std::uint64_t s) {
    for (auto e : button_ends_) {
      if (e <= s) continue;
      // The time left for the ring. In a 15 s edit a range of 13 s leaves 2 s, inside the allowed
      // 1 to 3 s.
      const double r = t_ - (bars_[e] - bars_[s]);
      if (r >= lim_.ring_short - kSlack && r <= lim_.ring_long + kSlack && bars_[e] + r <= map_.duration &&
          holds(s, e)) {
        keep({{s, e}});
      }
    }
    for (auto i = cut_after(s); i < cuts_.size() && !tick(); ++i) {
      const auto x = cuts_[i];
      const double f = bars_[x] - bars_[s];
      // The cuts ascend, so each later one makes the first part longer still and the loop can
      // stop.
      if (f + lim_.ring_short > t_) break;
      // Every earlier part spans two bars or more; a shorter first part ends no shape here.
      if (x < s + 2) continue;
      const bool first_holds = holds(s, x);
      for (auto j = i + 1; j < cuts_.size() && cuts_[j] < last_ && !tick(); ++j) {
        const auto y = cuts_[j];
        // The last part plays on from `y` until the edit is full, so the song must reach that far.
        if (map_.duration >= bars_[y] + t_ - f) {
          // The window for the end, in song time. With `y` at 40 s, a 30 s edit and a first part
          // of 12 s, the end must lie between 54.25 and 56.75 s, leaving 3.75 to 1.25 s of ring.
          // If the first part holds no phrase, the last argument forces one into the final part.
          const auto ends = ends_within(y, bars_[y] + t_ - lim_.ring_long - f,
                                        bars_[y] + t_ - lim_.ring_short - f, first_holds ? 0 : first_end_[y]);
          button_batch({{s, x}}, y, ends);
        }
        if (!(t_ > 15)) continue;
        three_part_buttons(s, x, f, j, first_holds);
      }
    }
  }

  void three_part_buttons(std::uint64_t s, std::uint64_t x, double f, std::size_t j, bool first_holds) {
    const auto y = cuts_[j];
    for (auto k = j + 1; k < cuts_.size() && cuts_[k] < last_; ++k) {
      const auto z = cuts_[k];
      const double g = f + bars_[z] - bars_[y];
      if (g + lim_.ring_short > t_) break;
      if (z < y + 2) continue;
      // One phrase in any part is enough; only when the first two have none must the last part
      // reach `first_end_[w]`.
      const bool hooked = first_holds || holds(y, z);
      for (auto l = k + 1; l < cuts_.size() && cuts_[l] < last_; ++l) {
        if (tick()) return;
        const auto w = cuts_[l];
        if (!(map_.duration >= bars_[w] + t_ - g)) continue;
        const auto ends = ends_within(w, bars_[w] + t_ - lim_.ring_long - g,
                                      bars_[w] + t_ - lim_.ring_short - g, hooked ? 0 : first_end_[w]);
        button_batch({{s, x}, {y, z}}, w, ends);
      }
    }
  }

  void own_shapes(std::uint64_t s) {
    for (const auto& e : ending_starts_) {
      if (e.bar < s) continue;
      if (e.bar == s) {
        // Start and ending coincide, so the song's last stretch is used unbroken and no join is
        // checked.
        if (e.kept <= t_ && e.natural >= t_ - kShortfall && holds(s, last_)) keep({{s, last_}});
        continue;
      }
      for (auto i = cut_after(s); i < cuts_.size() && cuts_[i] < e.bar && !tick(); ++i) {
        const auto x = cuts_[i];
        const double f = bars_[x] - bars_[s];
        if (f + e.kept > t_) break;
        if (x < s + 2) continue;
        own_after(s, x, f, e, i);
      }
    }
  }

  // Shapes from (s, x) into the ending start e: straight there, or through one middle part.
  void own_after(std::uint64_t s, std::uint64_t x, double f, const EndingStart& e, std::size_t i) {
    const bool first_holds = holds(s, x);
    const bool two_joins = 2 <= lim_.joins;
    if (f + e.natural >= t_ - kShortfall && (first_holds || holds(e.bar, last_)))
      own_batch({{s, x}}, e.bar, 1);
    // Bounds for the middle part, in seconds. For 30 s with a first part of 10 s, `kept` 8 and
    // `natural` 9.5, it must last between 9 and 12 s.
    const double lo = t_ - kShortfall - f - e.natural;
    const double hi = t_ - f - e.kept;
    for (auto j = i + 1; j < cuts_.size() && cuts_[j] < e.bar; ++j) {
      const auto y = cuts_[j];
      const bool hooked = first_holds || holds(e.bar, last_);
      for (auto k = j + 1; k < cuts_.size() && cuts_[k] < e.bar; ++k) {
        if (tick()) return;
        const auto z = cuts_[k];
        const double middle = bars_[z] - bars_[y];
        if (!(lo <= middle && middle <= hi) || z < y + 2 || !two_joins || !(hooked || holds(y, z))) continue;
        own_batch({{s, x}, {y, z}}, e.bar, 1);
      }
    }
  }

  void own_batch(std::initializer_list<Part> head, std::uint64_t at, std::uint64_t count) {
    std::uint64_t prev = head.begin()->second;
    for (auto it = head.begin() + 1; it != head.end(); ++it) {
      const auto v = joins_.check(prev, it->first, false);
      if (!v.ok) return count_failed(v.why, count);
      prev = it->second;
    }
    // The flag for entering the ending must match the one `keep` works out, so that the score
    // stored belongs to the check that passed.
    const auto v = joins_.check(prev, at, into_ending(at, true));
    if (!v.ok) return count_failed(v.why, count);
    if (head.size() == 1) {
      keep({*head.begin(), {at, last_}});
    } else {
      keep({*head.begin(), *(head.begin() + 1), {at, last_}});
    }
  }

  static constexpr std::uint64_t kTicksPerAsk = 1024;

  const arrange::StructureMap& map_;
  const std::vector<double>& bars_;
  std::uint64_t last_;
  std::uint64_t step_;
  bool button_;
  double t_;
  Limits lim_;
  Joins joins_;
  Plan& plan_;
  const Stopped& stopped_;
  std::uint64_t ticks_ = 0;
  std::vector<std::uint64_t> cuts_;       // ascending, no duplicates
  std::vector<std::uint64_t> first_end_;  // per bar line: the least end of a phrase starting there or later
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
  // The same three values as `phrase` in `limits_of`; the refusal text in `Search::run` quotes
  // that one, so they must change together.
  const double limit = length <= 15 ? 11.0 : (length <= 30 ? 20.0 : 40.0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (auto index : map.hook->sections)
    spans.emplace_back(map.sections[index].start, map.sections[index].end);
  for (const auto& [a, b] : spans) {
    if (bars[b] - bars[a] <= limit) out.phrases.emplace_back(a, b);
  }
  if (!out.phrases.empty()) return out;
  // Reached only if no whole hook section fits. Windows are laid end to end from the section
  // start, and the largest size that fits anywhere wins. For a 30 s edit and a hook over bars 0 to
  // 20 at 2 s a bar, 16 bars take 32 s and fail, while 8 bars take 16 s and give (0, 8) and (8,
  // 16).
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

Stopped stop_on(const std::atomic<bool>* flag) {
  // No flag gives an empty function, which the search tests for before calling. Otherwise the flag
  // must outlive the returned function.
  if (flag == nullptr) return {};
  return [flag] { return flag->load(std::memory_order_relaxed); };
}

Planned plan_scored(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                    bool button, double length, const Stopped& stopped) {
  // A step of zero would never advance the loop that lays out cut points.
  const std::uint64_t step = std::max<std::uint64_t>(bar_step, 1);
  Plan plan;
  plan.length = length;
  plan.bar_step = step;
  // A map that breaks its own invariants (a damaged cache, say) is refused, never indexed.
  if (map_fault(map, sim))
    return refused(std::move(plan), "the song's structure couldn't be read; analyse it again");
  if (!map.grid) plan.notes.emplace_back("no steady beat: cut on 2-second units, lower confidence");
  if (!map.hook) return refused(std::move(plan), "no hook found to build the edit around");

  Search search(map, sim, step, button, length, plan, stopped);
  auto refusal = search.run();
  // Tested before anything else because a halted run also returns no refusal. The plan is rebuilt
  // so that no half-counted reasons or notes leak out.
  if (search.halted) {
    Plan halted;
    halted.length = length;
    halted.bar_step = step;
    auto out = refused(std::move(halted), std::string(kStoppedPlan));
    out.stopped = true;
    return out;
  }
  if (refusal) return refused(std::move(plan), std::move(*refusal));

  if (search.shapes.empty()) {
    // Where only a finer grid adds up and its edits break a rule, that rule is the reason to give.
    std::optional<Plan> finer_refused;
    // The call repeats itself with half the step, so 4 goes to 2 and then 1, where it ends. Other
    // steps are not refined.
    if (step == 4 || step == 2) {
      auto finer = plan_scored(map, sim, step / 2, button, length, stopped);
      if (finer.stopped) return finer;
      if (!finer.plan.picks.empty()) {
        finer.plan.notes.push_back(fmt::format("joins on a {}-bar grid ({}-bar steps couldn't land on {} s)",
                                               step / 2, step, secs_text(length)));
        return finer;
      }
      if (!finer.plan.reasons.empty()) finer_refused = std::move(finer.plan);
    }
    const auto lim = limits_of(length);
    const double allowance = button ? lim.ring_short : lim.own_ring;
    // A phrase can pass the phrase limit and still leave no room. A 20 s button edit has 18.75 s
    // before its shortest ring, so a hook of 19 s is refused here although phrases up to 20 s are
    // allowed.
    if (search.shortest_phrase_ > length - allowance) {
      // Both parts are named, so the sentence holds however the numbers round.
      return refused(std::move(plan),
                     fmt::format("the hook is {:.1f} s and the ending needs {} s after it, more than {} s",
                                 search.shortest_phrase_, secs_text(allowance), secs_text(length)));
    }
    if (!search.reasons_met.empty()) {
      std::string most = search.reasons_met.front();
      for (const auto& why : search.reasons_met) {
        // Strictly greater, so of two equally frequent reasons the one met first is named.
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
  // Must be read before the candidates are moved out in the return below.
  plan.found = ranked.candidates.size();
  return Planned{std::move(plan), std::move(ranked.candidates)};
}

Planned plan_for_length(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                        double length, const Stopped& stopped) {
  if (map.ending.kind != "real ending") return plan_scored(map, sim, bar_step, true, length, stopped);
  // The song's own ending has priority. A button is tried only if that gives no picks, and if the
  // button fails too, the refusal returned is the one for the own ending.
  auto own = plan_scored(map, sim, bar_step, false, length, stopped);
  if (!own.plan.picks.empty() || own.stopped) return own;
  auto button = plan_scored(map, sim, bar_step, true, length, stopped);
  if (button.stopped) return button;
  if (button.plan.picks.empty()) return own;
  button.plan.notes.push_back(fmt::format("the song's own ending doesn't fit {} s ({}): ends on a button",
                                          secs_text(length), own.plan.refusal.value_or("")));
  return button;
}

Plan plan_button(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                 double length, const Stopped& stopped) {
  // Uses a button even when the song has a real ending. The `stopped` flag is dropped with the
  // rest of the result, so a stop shows only as the refusal text.
  return plan_scored(map, sim, bar_step, true, length, stopped).plan;
}

}  // namespace quor_core::cutdown
