/*
 * Turns beat candidates into a grid of beat times, each flagged as found or guessed. `track_beats`
 * runs the main chain: `beat_period` votes a period out of the intervals, `track_walk` picks an
 * anchor and steps a `Walker` backward and then forward from it, and `steady_fit` measures how
 * close the found beats lie to a line. A close fit replaces the walked times with the line;
 * otherwise the walk is repeated with re-anchoring on. `fill_beats` works from local medians
 * instead and needs no period. Candidates must be ascending, because the walk looks them up by
 * binary search.
 */
#include "quor-core/structure/beat_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kFastestBeat = 60.0 / 210.0;  // seconds: a period is not halved below this

double median_of(std::span<const double> values) { return dsp::percentile(values, 50.0); }

// Half of an integer step goes to the even neighbour, as the frame rule of the analysis says.
std::int64_t nearest(double v) { return static_cast<std::int64_t>(numbers::round_half_even(v)); }

// Holds the inputs both directions of a walk share. `walk` is const and keeps its position, period
// and history in locals, so drift in one direction does not reach the other.
struct Walker {
  std::span<const double> t;
  std::span<const float> logits;
  std::vector<double> d;  // intervals
  std::vector<double> m;  // their midpoints
  // Switches on re-anchoring alone; the period follows found candidates either way.
  bool mode = false;
  double start = 0;
  double end = 0;

  // The beats of one walk in walking order, the anchor excluded.
  void walk(double anchor, double period, int x, std::vector<double>& times,
            std::vector<bool>& guessed) const {
    // `c` is the last beat placed and `p` the current period; `x` is 1 forward and -1 backward.
    // `emit` moves `c`, so anything measured from the previous beat must be computed before it is
    // called.
    double c = anchor;
    double p = period;
    std::vector<int> history;
    int reanchors = 0;
    auto emit = [&](double at, bool guess) {
      times.push_back(at);
      guessed.push_back(guess);
      c = at;
    };
    while (true) {
      // At least 5 of the last 8 steps saw candidates nearby but none where the beat was due, so
      // the walk has lost the tempo or the phase. The cap of 16 bounds how often one walk may
      // start over.
      if (mode && history.size() >= 8 && reanchors < 16 &&
          std::count(history.end() - 8, history.end(), 1) >= 5) {
        std::vector<double> folded;
        const double hi = p * std::numbers::sqrt2;
        const double lo = p / std::numbers::sqrt2;
        // Local intervals vote for a new period after up to two halvings or doublings into one
        // octave around `p`. With p = 0.5 the octave is 0.354 to 0.707 s: an interval of 1.5 s
        // becomes 0.75, then 0.375, and counts, while 3.0 s ends at 0.75 and is dropped.
        for (std::size_t i = 0; i < d.size(); ++i) {
          if (std::fabs(m[i] - c) > 6.0) continue;
          double v = d[i];
          if (v >= hi) v /= 2;
          if (v < lo) v *= 2;
          if (v >= hi) v /= 2;
          if (v < lo) v *= 2;
          if (lo <= v && v < hi) folded.push_back(v);
        }
        if (folded.size() >= 6) p = median_of(folded);
        std::optional<double> beyond;
        if (x > 0) {
          if (auto it = std::upper_bound(t.begin(), t.end(), c); it != t.end()) beyond = *it;
        } else {
          if (auto it = std::lower_bound(t.begin(), t.end(), c); it != t.begin()) beyond = *(it - 1);
        }
        // Jumping to the next candidate repairs the phase. The 1e-6 floor keeps a candidate that
        // equals `c` up to rounding from being placed as a second beat.
        if (beyond && std::fabs(*beyond - c) > 1e-6 && std::fabs(*beyond - c) < 1.5 * p) emit(*beyond, false);
        // An empty history means at least eight more steps before the next re-anchoring.
        history.clear();
        ++reanchors;
      }
      const double e = c + x * p;
      // Either end of the walk allows a quarter of a beat of slack. At the start of the file that
      // slack reaches before 0: a beat due a hair before it (the first beat of a song that starts
      // on the beat, predicted from a slightly long period) is placed at 0 rather than lost, which
      // would make the first bar start a bar late.
      if (x > 0 ? e > end + 0.25 * p : (e < start - 0.25 * p || e < -0.25 * p)) return;
      // Candidates strictly inside (a, b), a < b.
      auto inside = [&](double a, double b) {
        auto first = std::upper_bound(t.begin(), t.end(), a);
        auto last = std::lower_bound(t.begin(), t.end(), b);
        return std::span<const double>(first, first < last ? last : first);
      };
      // With p = 0.5 and c = 10 going forward, this window is 10.41 to 10.59 s. Going backward the
      // first bound is the larger one, hence the min and max below.
      const double a1 = c + 0.82 * x * p;
      const double b1 = c + 1.18 * x * p;
      if (auto near = inside(std::min(a1, b1), std::max(a1, b1)); !near.empty()) {
        double best = near.front();
        for (double v : near) {
          if (std::fabs(v - e) < std::fabs(best - e)) best = v;
        }
        // The clamp and the 15% weight limit the change of period to 1.5% a beat: with p = 0.5, a
        // step of 0.58 counts as 0.55 and gives 0.5075.
        const double step = std::clamp(std::fabs(best - c), 0.9 * p, 1.1 * p);
        history.push_back(0);
        emit(best, false);
        p = 0.85 * p + 0.15 * step;
        continue;
      }
      const double a2 = c + 0.3 * x * p;
      const double b2 = c + 1.7 * x * p;
      // A 1 records a candidate in the wide window that missed the narrow one. Silence records 0,
      // so a stretch without candidates does not trigger re-anchoring.
      history.push_back(inside(std::min(a2, b2), std::max(a2, b2)).empty() ? 0 : 1);
      // Without a candidate, the logits within 0.15 periods are searched, at 50 frames a second.
      // For e = 10.5 and p = 0.5 that is frames 521 to 529. The limits of 1 and size - 2 keep both
      // neighbours of `u` in range, and empty logits give lo > hi.
      const std::int64_t lo = std::max<std::int64_t>(1, nearest(50.0 * (e - 0.15 * p)));
      const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(logits.size()) - 2,
                                                     nearest(50.0 * (e + 0.15 * p)));
      if (lo < hi) {
        std::int64_t u = lo;
        for (std::int64_t k = lo + 1; k <= hi; ++k) {
          if (logits[static_cast<std::size_t>(k)] > logits[static_cast<std::size_t>(u)]) u = k;
        }
        const auto at = [&](std::int64_t k) { return logits[static_cast<std::size_t>(k)]; };
        // A maximum on the edge of the window may be the slope of a peak outside it, so it is not
        // taken. A beat found here leaves `p` unchanged.
        if (lo < u && u < hi && at(u) > -2.0F && at(u) >= at(u - 1) && at(u) >= at(u + 1)) {
          emit(static_cast<double>(u) / 50.0, false);
          continue;
        }
      }
      emit(std::max(e, 0.0), true);
    }
  }
};

}  // namespace

// Builds a length-weighted histogram of the intervals on a log scale, refines its peak to a
// median, then considers half or double that period.
std::optional<double> beat_period(std::span<const double> candidates) {
  std::vector<double> d;
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    const double v = candidates[i + 1] - candidates[i];
    if (v > 0.2 && v < 2.0) d.push_back(v);
  }
  if (d.size() < 8) return std::nullopt;
  std::vector<double> edges(80);
  // Edges are 1/24 octave apart, from 0.2 s to about 1.96 s.
  for (std::size_t k = 0; k < 80; ++k) edges[k] = std::log2(0.2) + static_cast<double>(k) * (1.0 / 24.0);
  std::vector<double> hist(79, 0.0);
  for (double v : d) {
    const double l = std::log2(v);
    if (l < edges.front() || l > edges.back()) continue;
    auto bin = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), l) - edges.begin()) - 1;
    hist[std::min<std::size_t>(bin, 78)] += v;
  }
  std::size_t peak = 0;
  double peak_weight = -1.0;
  for (std::size_t i = 0; i < 79; ++i) {
    const double s =
        0.25 * (i > 0 ? hist[i - 1] : 0.0) + 0.5 * hist[i] + 0.25 * (i + 1 < 79 ? hist[i + 1] : 0.0);
    // The strict comparison gives a tie to the shorter period.
    if (s > peak_weight) {
      peak_weight = s;
      peak = i;
    }
  }
  const double w_log = (edges[peak] + edges[peak + 1]) / 2.0;
  const double tol = std::log2(1.08);
  std::vector<double> s;
  for (double v : d) {
    if (std::fabs(std::log2(v) - w_log) < tol) s.push_back(v);
  }
  // Happens when every interval lies above the last edge: the histogram stays zero, the peak stays
  // at bin 0 and no interval is near it.
  if (s.empty()) return std::nullopt;
  const double w = median_of(s);
  auto near = [&](double q) {
    std::vector<double> out;
    for (double v : d) {
      if (std::fabs(std::log2(v / q)) < tol) out.push_back(v);
    }
    return out;
  };
  auto support = [&](double q) {
    double sum = 0.0;
    for (double v : near(q)) sum += v;
    return sum;
  };
  std::optional<double> folded;
  // Folds periods above 0.8 s or below 0.25 s.
  if (4 * w > 3.2)
    folded = w / 2;
  else if (4 * w < 1)
    folded = 2 * w;
  // Support is measured in seconds, not in counts: ten intervals of 1.0 s need five of 0.5 s
  // before the period is halved.
  if (folded && support(*folded) >= 0.25 * support(w)) {
    // An empty neighbourhood has no median; the unfolded period stands then.
    if (const auto n = near(*folded); !n.empty()) return median_of(n);
  }
  // The histogram weighs each interval by its length, so a beat model that skips every other beat
  // in some stretches (as it does in a fast band without a kick) pulls the peak to twice the beat
  // it tracks elsewhere. Where it tracks the faster beat at least as often as the slower one, and
  // that beat is no faster than `kFastestBeat`, the faster beat is the period.
  if (const auto half = near(w / 2); !half.empty() && !folded) {
    const double fast = median_of(half);
    // Counts decide here, not lengths. Twelve intervals of 0.375 s against ten of 0.75 s give
    // 0.375, but 0.5 s is not halved to 0.25 because that is under the limit of about 0.286 s.
    if (half.size() >= near(w).size() && fast >= kFastestBeat) return fast;
  }
  return w;
}

BeatGrid track_walk(std::span<const double> candidates, std::span<const float> logits, bool mode,
                    double start, double end, double period) {
  BeatGrid grid;
  // Written as a negation so that a NaN period is rejected too.
  if (candidates.empty() || !(period > 0.0) || !std::isfinite(period)) return grid;
  Walker w;
  w.t = candidates;
  w.logits = logits;
  w.mode = mode;
  w.start = start;
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    w.d.push_back(candidates[i + 1] - candidates[i]);
    w.m.push_back((candidates[i] + candidates[i + 1]) / 2.0);
  }
  std::size_t anchor = 0;
  std::size_t best_len = 0;
  // The anchor is the first candidate of the longest run of intervals within 8% of the period; the
  // earliest run wins a tie. With no such run it stays at the first candidate.
  for (std::size_t i = 0; i < w.d.size();) {
    if (!(std::fabs(std::log(w.d[i] / period)) < std::log(1.08))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < w.d.size() && std::fabs(std::log(w.d[j] / period)) < std::log(1.08)) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      anchor = i;
    }
    i = j;
  }
  const double a = candidates[anchor];
  std::vector<double> back_t;
  std::vector<bool> back_g;
  // A walk beyond a non-finite end would never stop.
  const double stop_end = std::isfinite(end) ? end : candidates.back();
  w.end = stop_end;
  w.walk(a, period, -1, back_t, back_g);
  // The backward walk yields descending times, so it is reversed before the anchor and the forward
  // walk are appended.
  grid.times.assign(back_t.rbegin(), back_t.rend());
  grid.guessed.assign(back_g.rbegin(), back_g.rend());
  grid.times.push_back(a);
  grid.guessed.push_back(false);
  w.walk(a, period, 1, grid.times, grid.guessed);
  return grid;
}

std::optional<SteadyFit> steady_fit(std::span<const double> times, const std::vector<bool>& guessed) {
  std::vector<double> js;
  std::vector<double> ts;
  for (std::size_t j = 0; j < std::min(times.size(), guessed.size()); ++j) {
    if (guessed[j]) continue;
    // The index counts guessed beats as well, so the fitted line can be evaluated at any position
    // in the grid.
    js.push_back(static_cast<double>(j));
    ts.push_back(times[j]);
  }
  if (js.size() < 16) return std::nullopt;
  const auto n = static_cast<double>(js.size());
  double mj = 0;
  double mt = 0;
  for (std::size_t i = 0; i < js.size(); ++i) {
    mj += js[i];
    mt += ts[i];
  }
  mj /= n;
  mt /= n;
  double cov = 0;
  double var = 0;
  for (std::size_t i = 0; i < js.size(); ++i) {
    cov += (js[i] - mj) * (ts[i] - mt);
    var += (js[i] - mj) * (js[i] - mj);
  }
  SteadyFit fit;
  // The indices are distinct and there are at least 16, so `var` is above zero.
  fit.slope = cov / var;
  fit.intercept = mt - fit.slope * mj;
  std::vector<double> abs_r;
  double ss = 0;
  for (std::size_t i = 0; i < js.size(); ++i) {
    const double r = ts[i] - (fit.slope * js[i] + fit.intercept);
    ss += r * r;
    abs_r.push_back(std::fabs(r));
  }
  fit.rms = std::sqrt(ss / n);
  fit.p95 = dsp::percentile(abs_r, 95.0);
  return fit;
}

std::optional<BeatGrid> track_beats(std::span<const double> candidates, std::span<const float> logits,
                                    std::optional<std::span<const float>> drums, double start, double end) {
  if (candidates.size() < 16) return std::nullopt;
  const auto period = beat_period(candidates);
  if (!period) return std::nullopt;
  BeatGrid walk = track_walk(candidates, logits, false, start, end, *period);
  const auto fit = steady_fit(walk.times, walk.guessed);
  // The limits are 12 ms for the rms and 25 ms for the 95th percentile of the residuals.
  const bool steady = fit && fit->rms < 0.012 && fit->p95 < 0.025;
  if (!steady) walk = track_walk(candidates, logits, true, start, end, *period);
  const auto found = static_cast<double>(std::ranges::count(walk.guessed, false));
  if (found / static_cast<double>(std::max<std::size_t>(walk.times.size(), 1)) < 0.5) return std::nullopt;
  if (!steady) return walk;

  BeatGrid grid;
  grid.guessed = walk.guessed;
  // Every time is replaced by its point on the line, found beats included; the flags stay as
  // walked.
  for (std::size_t j = 0; j < walk.times.size(); ++j)
    grid.times.push_back(fit->slope * static_cast<double>(j) + fit->intercept);
  if (drums) {
    std::vector<double> offsets;
    for (double g : grid.times) {
      const std::size_t lo = dsp::to_index((g - 0.04) * dsp::kRate);
      const std::size_t hi = dsp::to_index((g + 0.04) * dsp::kRate);
      if (lo >= hi || hi > drums->size()) continue;
      const double a = dsp::attack_time(drums->subspan(lo, hi - lo), static_cast<std::int64_t>(lo),
                                        static_cast<std::uint32_t>(dsp::kRate), g);
      if (a != 0.0) offsets.push_back(a + 0.003);
    }
    // A shift needs attacks at 30% of the beats and at least 16: a grid of 40 beats needs 16, one
    // of 100 needs 30. The middle half of the offsets must also lie within 10 ms.
    const double need = std::max(0.3 * static_cast<double>(grid.times.size()), 16.0);
    if (static_cast<double>(offsets.size()) >= need &&
        dsp::percentile(offsets, 75.0) - dsp::percentile(offsets, 25.0) <= 0.01) {
      const double shift = median_of(offsets);
      // One common shift keeps the beats evenly spaced.
      for (double& g : grid.times) g += shift;
    }
  }
  // The straight line may start a hair before the file; no beat lies before its start.
  for (double& g : grid.times) g = std::max(g, 0.0);
  return grid;
}

BeatGrid fill_beats(std::span<const double> candidates, double start, double end) {
  BeatGrid grid;
  const std::size_t n = candidates.size();
  if (n <= 3) {
    grid.times.assign(candidates.begin(), candidates.end());
    grid.guessed.assign(n, false);
    return grid;
  }
  std::vector<double> d;
  for (std::size_t i = 0; i + 1 < n; ++i) d.push_back(candidates[i + 1] - candidates[i]);
  grid.times.push_back(candidates[0]);
  grid.guessed.push_back(false);
  for (std::size_t i = 1; i < n; ++i) {
    // The median covers up to eight intervals on either side of the gap plus the gap itself, so
    // one long gap barely moves it.
    const std::size_t from = i >= 9 ? i - 9 : 0;
    const std::size_t to = std::min(i + 8, n - 1);
    const double m = median_of(std::span<const double>(d).subspan(from, to - from));
    const double gap = candidates[i] - candidates[i - 1];
    // Repeated candidates make a zero median; there is no beat length to fill with then.
    if (m > 0.0 && gap > 1.6 * m) {
      // A gap of 1.0 s at a median of 0.5 gives k = 2 and one beat halfway. Dividing the gap by
      // `k` instead of stepping by `m` spaces the beats evenly up to the next candidate.
      const std::int64_t k = nearest(gap / m);
      for (std::int64_t j = 1; j < k; ++j) {
        grid.times.push_back(candidates[i - 1] + static_cast<double>(j) * gap / static_cast<double>(k));
        grid.guessed.push_back(true);
      }
    }
    grid.times.push_back(candidates[i]);
    grid.guessed.push_back(false);
  }
  const std::size_t edge = std::min<std::size_t>(8, n - 1);
  const double m0 = median_of(std::span<const double>(d).first(edge));
  const double m1 = median_of(std::span<const double>(d).last(edge));
  std::vector<double> front;
  if (m0 > 0.0) {
    // As in the walk, a lead-in beat due less than a quarter of a beat before 0 is placed at 0.
    for (double first = grid.times.front(); first - m0 >= start - 0.25 * m0 && first - m0 >= -0.25 * m0;
         first -= m0)
      front.push_back(std::max(first - m0, 0.0));
  }
  grid.times.insert(grid.times.begin(), front.rbegin(), front.rend());
  grid.guessed.insert(grid.guessed.begin(), front.size(), true);
  if (m1 > 0.0 && std::isfinite(end)) {
    // With the last beat at 3.0 and m1 = 0.5, an end of 3.4 admits 3.5, as the limit is 3.525,
    // while an end of 3.2 does not.
    while (grid.times.back() + m1 <= end + 0.25 * m1) {
      grid.times.push_back(grid.times.back() + m1);
      grid.guessed.push_back(true);
    }
  }
  return grid;
}

std::vector<bool> active_frames(std::span<const double> levels) {
  std::vector<double> audible;
  for (double v : levels) {
    if (v > -100.0) audible.push_back(v);
  }
  // Levels of -20, -20, -55 and -45 give a threshold of -50, so -45 passes and -55 does not.
  // Leaving out levels of -100 and below keeps long silence from dragging the percentile down.
  const double threshold = audible.empty() ? -60.0 : std::max(dsp::percentile(audible, 95.0) - 30.0, -60.0);
  std::vector<bool> out;
  out.reserve(levels.size());
  for (double v : levels) out.push_back(v > threshold);
  return out;
}

}  // namespace quor_core::arrange
