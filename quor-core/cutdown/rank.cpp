/*
 * Scores each edit shape from bonuses and penalties, names it, and picks up to three edits that
 * differ. rank_shapes builds one Scorer per call, which prepares running hook seconds and the
 * section labels that count; its make method then adds the terms for joins, hook, variety, levels,
 * head and ending. Segments hold bar line indices, turned into seconds through the map's bar
 * times. Scores stay unrounded until the candidate is filled, so the sort compares rounded values.
 */
#include "quor-core/cutdown/rank.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"

namespace quor_core::cutdown {
namespace {

struct LengthClass {
  double lo;
  double hi;
  double hook_weight;
  double intro_bonus;
  double variety;
  double ramp;
  double base;
  double ring_cap;
};

// The window from lo to hi scales with the length inside each class: 15 s gives 2 to 10 s, 30 s
// gives 10 to 23 s, 60 s gives 20 to 40 s. Ramp and base are zero in the shortest class because
// hook_score returns before using them.
LengthClass length_class(double t) {
  if (t <= 15) return {2 * t / 15, 10 * t / 15, 1.0, 0.1, 0.0, 0.0, 0.0, 2.5};
  if (t <= 30) return {10 * t / 30, 23 * t / 30, 1.0, 0.35, 0.5, 4.0, 0.3, 3.5};
  return {20 * t / 60, 40 * t / 60, 2.0, 0.6, 1.0, 8.0, 0.25, 4.5};
}

double round_to(double v, int places) { return numbers::round_half_even(v, places); }

// Holds references into the inputs and their map, so both must outlive it. It needs at least one
// bar line: with none, last_ would wrap around to a huge index.
class Scorer {
 public:
  explicit Scorer(const RankInputs& in) : in_(in), map_(*in.map), bars_(map_.bars), last_(bars_.size() - 1) {
    cum_.assign(bars_.size(), 0.0);
    for (std::size_t i = 1; i <= last_; ++i) {
      const bool hook = i - 1 < in.hook_bars.size() && in.hook_bars[i - 1];
      // cum_[i] is the hook time from the first bar line up to line i. With 2 s bars and hook bars
      // 8 to 11, cum_[8] is 0 and cum_[12] is 8.
      cum_[i] = cum_[i - 1] + (hook ? bars_[i] - bars_[i - 1] : 0.0);
    }
    for (const auto& s : map_.sections) {
      if (s.label.size() == 1) labels_.insert(s.label);
    }
  }

  Candidate make(const EditShape& shape) const {
    const LengthClass lc = length_class(in_.length);
    const auto& parts = shape.segments;
    const double t = in_.length;
    Candidate c;
    double score = join_score(shape);
    if (parts.front().first <= map_.intro_bar) score += lc.intro_bonus;
    const double hook_at = hook_start(parts);
    score += hook_score(parts, lc, hook_at) * lc.hook_weight;
    score += variety(parts, lc);
    add_join_levels(parts, score);
    for (const auto& carry : shape.carry) {
      if (carry.pickup) score += 0.05;
      if (carry.fill) score += 0.05;
    }

    // Head.
    const auto start = parts.front().first;
    std::optional<double> head;
    // A start with no entry and one whose entry is empty both leave head empty and cost 1.5; an
    // entry of 0 costs nothing.
    if (const auto found = in_.head_waits.find(start); found != in_.head_waits.end()) head = found->second;
    double head_penalty = 0;
    if (head && *head > 0) {
      head_penalty = 0.1 + 0.2 * *head / (bars_[std::min<std::uint64_t>(start + 1, last_)] - bars_[start]);
    } else if (!head) {
      head_penalty = 1.5;
    }
    score -= head_penalty;

    std::optional<double> pickup;
    if (in_.button) {
      end_on_button(parts, t, score, c);
    } else {
      // Runs after the head penalty is taken off, because a pickup found here adds the same amount
      // back.
      pickup = end_on_song(parts, lc, head_penalty, score, c);
    }

    c.segments = parts;
    for (double q : shape.join_q) c.join_q.push_back(round_to(q, 3));
    for (double v : shape.lead_shift) c.lead_shift.push_back(round_to(v, 3));
    for (double v : shape.drum_shift) c.drum_shift.push_back(round_to(v, 4));
    c.carry = shape.carry;
    c.kind = name(parts);
    c.end_kind = in_.button ? "button" : "real";
    c.score = round_to(score, 3);
    c.hook_at = round_to(hook_at + pickup.value_or(0.0), 2);
    if (!pickup) {
      if (head && *head > 0) c.head_wait = *head;
      c.head_through = !head;
    }
    return c;
  }

 private:
  // Join quality: twice the mean and the least of the joins, less 0.35 a join.
  static double join_score(const EditShape& shape) {
    double score = 0;
    const std::size_t joins = shape.join_q.size();
    if (joins > 0) {
      double sum = 0;
      double least = shape.join_q.front();
      for (double q : shape.join_q) {
        sum += q;
        least = std::min(least, q);
      }
      // Joins of 0.8 and 0.6 give 2 * 0.7 + 0.6 = 2.0, then lose 0.7 for being two, so 1.3. A
      // single join beats the flat 2.55 of a shape without joins only above about 0.967.
      score = 2.0 * sum / static_cast<double>(joins) + least;
    } else {
      score = 2.55;
    }
    score -= 0.35 * static_cast<double>(joins);
    return score;
  }

  // The edit time of the first hook phrase heard (0 without one).
  double hook_start(const Segments& parts) const {
    double hook_at = 0;
    double running = 0;
    bool found = false;
    for (const auto& [a, b] : parts) {
      if (const auto p = phrase_in(a, b); p && !found) {
        hook_at = running + bars_[p->first] - bars_[a];
        found = true;
      }
      running += duration(a, b);
    }
    return hook_at;
  }

  // Hook timing: a short edit wants the hook within 3 s; a longer one wants hook bars within its
  // length class's window, rising to full marks by its ramp.
  double hook_score(const Segments& parts, const LengthClass& lc, double hook_at) const {
    const double t = in_.length;
    double window = 0;
    double running = 0;
    for (const auto& [a, b] : parts) {
      const double d = duration(a, b);
      // The window is in edit time, so it is shifted into the song time of this segment. For a
      // window of 10 to 23 s and a long segment that starts 8 s into the edit at song time 16, the
      // span is 18 to 31 s. A segment outside the window gets no positive span and is skipped.
      const double from = bars_[a] + std::max(lc.lo - running, 0.0);
      const double to = bars_[a] + std::min(lc.hi - running, d);
      if (to > from) window += hook_secs(to) - hook_secs(from);
      running += d;
    }
    if (t <= 15) return hook_at <= 3 ? 0.5 : 0.5 * std::max(1.0 - (hook_at - 3) / 7, 0.0);
    const double timing = hook_at < lc.ramp ? (0.5 - lc.base) * hook_at / lc.ramp + lc.base : 0.5;
    // Hook bars over half the window already earn full marks. In a 30 s edit, 5.2 s of hook in the
    // 13 s window gives 0.8; a hook first heard at 2 s has a timing of 0.4, so the result is 0.32.
    return std::min(2 * window / (lc.hi - lc.lo), 1.0) * timing;
  }

  // Variety of the song's parts heard.
  double variety(const Segments& parts, const LengthClass& lc) const {
    std::set<std::string> heard;
    for (const auto& s : map_.sections) {
      if (!labels_.contains(s.label)) continue;
      for (const auto& [a, b] : parts) {
        if (s.start < b && a < s.end) heard.insert(s.label);
      }
    }
    return static_cast<double>(heard.size()) * lc.variety /
           static_cast<double>(std::max<std::size_t>(labels_.size(), 1));
  }

  // Level across each join: a drop of more than half a dB costs, anything else gains.
  void add_join_levels(const Segments& parts, double& score) const {
    for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
      const auto a = parts[j].second;
      const auto b = parts[j + 1].first;
      // Takes up to two bars before the join without reaching back past the segment's own start,
      // so a one-bar segment is judged on that bar alone.
      const auto from = std::max<std::uint64_t>(a >= 2 ? a - 2 : 0, parts[j].first);
      const double before = mean_db(from, a);
      const double after = mean_db(b, std::min<std::uint64_t>(b + 2, map_.bar_db.size()));
      const double change = after - before;
      score += change >= -0.5 ? 0.15 : 0.05 * change;
    }
  }

  // A button ending: on a boundary that suits it, not across a lead line, ringing about 2 s.
  void end_on_button(const Segments& parts, double t, double& score, Candidate& c) const {
    double kept = 0;
    for (const auto& [a, b] : parts) kept += duration(a, b);
    const double ring = t - kept;
    const auto stop = parts.back().second;
    if (in_.button_boundaries.contains(stop)) score += 0.3;
    if (stop < map_.lead_across.size() && map_.lead_across[stop]) score -= 0.3;
    score -= 0.15 * std::abs(ring - 2);
    c.button = round_to(ring, 3);
    c.button_bar = stop;
  }

  // The song's own ending: as much of its ring as fits, little padding past it; a pickup before
  // the start takes up padding (and then the head costs nothing). The pickup, when there is one.
  std::optional<double> end_on_song(const Segments& parts, const LengthClass& lc, double head_penalty,
                                    double& score, Candidate& c) const {
    const double t = in_.length;
    const auto start = parts.front().first;
    std::optional<double> pickup;
    double before_last = 0;
    for (std::size_t p = 0; p + 1 < parts.size(); ++p)
      before_last += duration(parts[p].first, parts[p].second);
    double after = t - before_last - (in_.hit - bars_[parts.back().first]);
    const double natural = in_.end - in_.hit;
    double pad = std::max(after - natural, 0.0);
    if (pad >= 0.5 && start > map_.intro_bar && map_.beats.size() >= 2)
      pickup = find_pickup(bars_[start], pad);
    if (pickup) {
      // The pickup lengthens the front of the edit and leaves less room for the tail, so both
      // figures must drop before the terms below use them.
      pad = std::max(pad - *pickup, 0.0);
      after -= *pickup;
      score += head_penalty;
    }
    const double kept_tail = std::max(std::min(after, natural), 0.0);
    // A song that rings longer than the cap is measured against the cap: with a 6 s ring and a cap
    // of 3.5, keeping 3.5 s earns the full 0.4. The 0.001 keeps the division defined when hit and
    // end coincide.
    const double reference = std::min(std::max(natural, 0.001), lc.ring_cap);
    score += std::min(kept_tail / reference, 1.0) * 0.4;
    score -= 0.3 * pad;
    score -= 0.3 * std::max(after - lc.ring_cap, 0.0);
    c.tail_kept = round_to(kept_tail, 2);
    c.pad = round_to(pad, 2);
    c.tail_natural = round_to(std::max(natural, 0.001), 2);
    if (pickup) c.pickup = round_to(*pickup, 3);
    return pickup;
  }

  double duration(std::uint64_t a, std::uint64_t b) const {
    return bars_[std::min<std::uint64_t>(b, last_)] - bars_[a];
  }

  std::optional<BarSpan> phrase_in(std::uint64_t a, std::uint64_t b) const {
    for (const auto& p : in_.hook_phrases) {
      if (p.first >= a && p.second <= b) return p;
    }
    return std::nullopt;
  }

  double hook_secs(double x) const {
    if (x <= bars_.front()) return cum_.front();
    if (x >= bars_.back()) return cum_.back();
    const auto upper = std::upper_bound(bars_.begin(), bars_.end(), x);
    // The returns above leave x between the first and last lines, so i is at least 1. Hook time
    // grows evenly within a bar: with hook bars 8 to 11 of 2 s, x = 19 gives 2 + 2 * 1 / 2 = 3 s.
    const auto i = static_cast<std::size_t>(upper - bars_.begin());
    const double span = bars_[i] - bars_[i - 1];
    if (!(span > 0)) return cum_[i];
    return cum_[i - 1] + (cum_[i] - cum_[i - 1]) * (x - bars_[i - 1]) / span;
  }

  double mean_db(std::uint64_t from, std::uint64_t to) const {
    double sum = 0;
    for (auto i = from; i < to; ++i) sum += map_.bar_db[i];
    return sum / static_cast<double>(to - from);
  }

  std::optional<double> find_pickup(double s0, double pad) const {
    const auto& beats = map_.beats;
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < beats.size(); ++k) {
      if (std::abs(beats[k] - s0) < std::abs(beats[nearest] - s0)) nearest = k;
    }
    std::size_t most = 3;
    // One beat fewer than the meter, at most three: a meter of 3 allows two. Zero is handled apart
    // because 0 - 1 would become a huge value and let three through.
    if (map_.meter)
      most = *map_.meter == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(*map_.meter - 1, 3));
    // Walks back from the beat nearest the start, so the shortest usable pickup wins; stopping at
    // nearest keeps the index from going below 0.
    for (std::size_t k = 1; k <= std::min(most, nearest); ++k) {
      const double d = s0 - beats[nearest - k];
      if (!(d > 0 && d <= pad + 1e-9)) continue;
      const double at = s0 - d;
      const bool in_lead = std::ranges::any_of(
          in_.lead_spans, [at](const auto& s) { return s.first < at + 0.05 && s.second > at - 0.05; });
      if (!in_lead) return d;
    }
    return std::nullopt;
  }

  std::string name(const Segments& parts) const {
    const auto step2 = 2 * static_cast<std::uint64_t>(in_.step);
    std::vector<std::string> labels;
    bool hook_named = false;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const auto [a, b] = parts[p];
      const auto phrase = phrase_in(a, b);
      const bool last = parts.size() > 1 && p + 1 == parts.size();
      const std::string label = [&]() -> std::string {
        if (last) return "ending";
        if (p == 0 && a <= map_.intro_bar) return "intro";
        const std::string plain =
            p == 0 ? fmt::format("from bar {}", a + 1) : fmt::format("bars {}-{}", a + 1, b);
        if (!phrase || phrase->first > a + step2) return plain;
        if (phrase->first == a) return p == 0 ? "hook first" : "jump to hook";
        return "build into hook";
      }();
      labels.push_back(label);
      if (phrase && !last && !hook_named) {
        hook_named = true;
        // The first phrase heard under an intro or plain label gets its own entry, so one segment
        // can read as intro, then hook.
        if (label != "build into hook" && label != "jump to hook" && label != "hook first")
          labels.emplace_back("hook");
      }
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out += " \u2192 ";
      out += labels[i];
    }
    if (in_.button) out += " (button ending)";
    return out;
  }

  const RankInputs& in_;
  // Members initialise in declaration order, and bars_ is built from map_ and last_ from bars_, so
  // these must stay in this order.
  const arrange::StructureMap& map_;
  const std::vector<double>& bars_;
  std::size_t last_;
  std::vector<double> cum_;
  std::set<std::string> labels_;
};

std::set<std::uint64_t> played(const Segments& s) {
  std::set<std::uint64_t> out;
  for (const auto& [a, b] : s) {
    for (auto i = a; i < b; ++i) out.insert(i);
  }
  return out;
}

}  // namespace

double bar_overlap(const Segments& a, const Segments& b) {
  const auto x = played(a);
  const auto y = played(b);
  std::size_t both = 0;
  for (auto i : x) both += y.contains(i) ? 1 : 0;
  const std::size_t either = x.size() + y.size() - both;
  return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

Ranked rank_shapes(const std::vector<EditShape>& shapes, const RankInputs& in) {
  Ranked out;
  if (shapes.empty() || in.map == nullptr || in.map->bars.empty()) return out;
  const Scorer scorer(in);
  for (const auto& shape : shapes) out.candidates.push_back(scorer.make(shape));
  // Equal rounded scores keep the order of the given shapes, and strong_order ranks even NaN
  // consistently, which the sort needs.
  std::ranges::stable_sort(out.candidates, [](const Candidate& x, const Candidate& y) {
    return std::strong_order(x.score, y.score) > 0;
  });

  std::vector<Candidate>& picks = out.picks;
  for (const auto& c : out.candidates) {
    if (picks.size() >= 3) break;
    // The first pass wants a new kind and little overlap. Segments 8-12 and 14-20 against 8-12 and
    // 16-20 share 8 of 10 bars, so 0.8 fails.
    const bool differs = std::ranges::all_of(picks, [&](const Candidate& p) {
      return c.kind != p.kind && bar_overlap(c.segments, p.segments) < 0.75;
    });
    if (picks.empty() || differs) picks.push_back(c);
  }
  for (const auto& c : out.candidates) {
    if (picks.size() >= 3) break;
    if (std::ranges::find(picks, c) != picks.end()) continue;
    // The second pass allows a repeated kind but asks for less overlap in return.
    if (std::ranges::all_of(picks,
                            [&](const Candidate& p) { return bar_overlap(c.segments, p.segments) < 0.6; })) {
      picks.push_back(c);
    }
  }
  for (auto& p : picks) {
    // Starting from 1.0 leaves an edit without joins to depend on the grid alone. Confidence is
    // set on the copies in picks, so the entries in candidates stay without it.
    double least = 1.0;
    for (double q : p.join_q) least = std::min(least, q);
    p.confidence = in.map->grid && least >= 0.7 ? "Likely" : "Unsure";
  }
  return out;
}

}  // namespace quor_core::cutdown
