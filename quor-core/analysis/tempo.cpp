#include "quor-core/analysis/tempo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "quor-core/analysis/beats.hpp"

namespace quor_core::features {
namespace {

using music_model::Confidence;

float one_decimal(double bpm) { return static_cast<float>(std::round(bpm * 10.0) / 10.0); }

// Whether the bars the beat model marks hold three or four of the tracked beats, the same count
// in at least three bars of four, over at least four bars. A beat counts in the bar it starts
// (within 70 ms of the bar's first beat).
bool settled_bars(std::span<const float> beat_times, std::span<const float> bar_times) {
  constexpr float kSlack = 0.07F;
  if (bar_times.size() < 5) return false;
  std::size_t threes = 0;
  std::size_t fours = 0;
  const std::size_t bars = bar_times.size() - 1;
  for (std::size_t k = 0; k < bars; ++k) {
    const float from = bar_times[k] - kSlack;
    const float to = bar_times[k + 1] - kSlack;
    const auto count = std::ranges::count_if(beat_times, [&](float t) { return t >= from && t < to; });
    threes += count == 3 ? 1 : 0;
    fours += count == 4 ? 1 : 0;
  }
  return 4 * std::max(threes, fours) >= 3 * bars;
}

// The largest value of a curve at 50 values a second within two frames of `t`; none where `t`
// falls outside the curve.
std::optional<float> largest_near(std::span<const float> curve, float t) {
  const long frame = std::lround(static_cast<double>(t) * beats::kFramesPerSecond);
  if (frame < 0 || static_cast<std::size_t>(frame) >= curve.size()) return std::nullopt;
  const auto f = static_cast<std::size_t>(frame);
  float top = curve[f];
  for (std::size_t k = f >= 2 ? f - 2 : 0; k <= std::min(f + 2, curve.size() - 1); ++k)
    top = std::max(top, curve[k]);
  return top;
}

// How strongly an onset curve (50 values a second, its median taken as no onset) sounds at given
// times: the mean of its largest value within two frames of each.
struct OnsetCurve {
  std::vector<float> rise;

  explicit OnsetCurve(std::span<const float> onsets) : rise(onsets.begin(), onsets.end()) {
    if (rise.empty()) return;
    std::vector<float> sorted = rise;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::ranges::nth_element(sorted, middle);
    const float floor = *middle;
    for (float& v : rise) v -= floor;
  }

  [[nodiscard]] double at(std::span<const float> times) const {
    double sum = 0;
    std::size_t count = 0;
    for (float t : times) {
      const auto top = largest_near(rise, t);
      if (!top) continue;
      sum += *top;
      ++count;
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
  }
};

// The onsets between the tracked beats at `parts` to a beat, against those on the beats: every gap
// between two tracked beats is cut into as many whole periods / `parts` as fit it (a missed beat
// leaves a gap of two), and the inner points are weighed. 0 without onsets on the beats.
// With `between` set, the points halfway between those of the finer grid are weighed instead:
// where the tracked beats are a real level of the pulse, those fall between the hits.
double inner_support(const OnsetCurve& onsets, std::span<const float> times, float period, int parts,
                     bool between = false) {
  const double on_beats = onsets.at(times);
  if (!(on_beats > 0)) return 0.0;
  const float step = period / static_cast<float>(parts);
  const float shift = between ? 0.5F : 0.0F;
  std::vector<float> inner;
  for (std::size_t k = 0; k + 1 < times.size(); ++k) {
    const float gap = times[k + 1] - times[k];
    const long pieces = std::max(1L, std::lround(gap / step));
    for (long j = between ? 0 : 1; j < pieces; ++j)
      inner.push_back(times[k] + gap * (static_cast<float>(j) + shift) / static_cast<float>(pieces));
  }
  return onsets.at(inner) / on_beats;
}

// How surely the model marks a set of tracked beats: the mean probability of its curve at the
// beats (the largest within two frames) over `places` places, an empty place counting 0.
double marked_at(std::span<const float> curve, std::span<const float> times, std::size_t places) {
  if (places == 0) return 0.0;
  double sum = 0;
  for (float t : times) {
    if (const auto top = largest_near(curve, t))
      sum += 1.0 / (1.0 + std::exp(-std::clamp(static_cast<double>(*top), -50.0, 50.0)));
  }
  return sum / static_cast<double>(places);
}

// The tracked beats grouped by their place on the pulse (`pulse_places`) counted in `every`s: how
// strongly each group sounds and how surely the model marks it (empty without a curve).
struct Groups {
  std::vector<double> sounds;
  std::vector<double> marks;
};

Groups groups_of(std::span<const float> times, float period, std::size_t every, const OnsetCurve& onsets,
                 std::span<const float> curve) {
  std::vector<std::vector<float>> sets(every);
  const auto places = pulse_places(times, period);
  for (std::size_t k = 0; k < times.size(); ++k)
    sets[static_cast<std::size_t>(places[k]) % every].push_back(times[k]);
  const auto last = places.empty() ? std::size_t{0} : static_cast<std::size_t>(places.back());
  Groups out;
  for (std::size_t g = 0; g < every; ++g) {
    out.sounds.push_back(onsets.at(sets[g]));
    const std::size_t count = g > last ? 0 : (last - g) / every + 1;
    if (!curve.empty()) out.marks.push_back(marked_at(curve, sets[g], count));
  }
  return out;
}

// The group with the largest value, and the largest of the others against it: low when one group
// stands out. 1 (and group 0) when nothing is above 0.
std::pair<int, double> standout(const std::vector<double>& values) {
  if (values.empty()) return {0, 1.0};
  const auto top = static_cast<std::size_t>(std::ranges::max_element(values) - values.begin());
  if (!(values[top] > 0)) return {0, 1.0};
  double next = 0;
  for (std::size_t g = 0; g < values.size(); ++g)
    if (g != top) next = std::max(next, values[g]);
  return {static_cast<int>(top), next / values[top]};
}

// The group of every third tracked beat that stands out, both as the model marks it and as it
// sounds, the other two marked under `kFaintBeats` and sounding under `kFaintOnsets` of it.
std::optional<int> third_that_stands(const Groups& thirds) {
  const auto [surest, marks] = standout(thirds.marks);
  const auto [loudest, sounds] = standout(thirds.sounds);
  if (thirds.marks.empty() || surest != loudest || !(marks < kFaintBeats) || !(sounds < kFaintOnsets))
    return std::nullopt;
  return surest;
}

// The low bands two tracked beats after their strongest group of every fourth tracked beat,
// against that group, where that group lies among the tracked beats of group `strong` of every
// other beat (else 1): a bass on every fourth tracked beat of the surer ones, as in a ballad heard
// in its eighths, gives a low value; a bass or kick on every other tracked beat gives one near 1.
double bass_on_every_fourth(std::span<const float> times, float period, std::span<const float> low_onsets,
                            int strong) {
  if (low_onsets.empty()) return 1.0;
  const OnsetCurve low(low_onsets);
  const Groups fourths = groups_of(times, period, 4, low, {});
  const auto [loudest, ratio] = standout(fourths.sounds);
  if (ratio >= 1.0 || loudest % 2 != strong) return 1.0;
  const double top = fourths.sounds[static_cast<std::size_t>(loudest)];
  return fourths.sounds[static_cast<std::size_t>((loudest + 2) % 4)] / top;
}

// The finest steady period of beat times whose intervals keep no one period: the intervals near
// the shortest ones (the tenth shortest, within 12 %), provided at least 80 % of all intervals lie
// within 12 % of a whole number of them. None otherwise.
std::optional<float> finest_period(std::span<const float> times) {
  if (times.size() < 9) return std::nullopt;
  std::vector<float> d;
  for (std::size_t k = 0; k + 1 < times.size(); ++k) d.push_back(times[k + 1] - times[k]);
  std::vector<float> sorted = d;
  std::ranges::sort(sorted);
  const float shortest = sorted[sorted.size() / 10];
  if (!(shortest > 0.0F)) return std::nullopt;
  std::vector<float> near;
  for (float v : sorted)
    if (std::abs(v - shortest) <= 0.12F * shortest) near.push_back(v);
  const float fine = near[near.size() / 2];
  const auto whole = std::ranges::count_if(d, [&](float v) {
    const float n = std::max(1.0F, std::round(v / fine));
    return std::abs(v - n * fine) <= 0.12F * fine;
  });
  if (5 * static_cast<std::size_t>(whole) < 4 * d.size()) return std::nullopt;
  return fine;
}

}  // namespace

std::optional<TempoEstimate> tempo_from_onsets(std::span<const float> envelope, float frames_per_second,
                                               float punch_db) {
  const std::size_t n = envelope.size();
  const double r = frames_per_second;
  if (static_cast<double>(n) < std::floor(6.0 * r) || !(punch_db >= 6.0F) || n == 0) return std::nullopt;
  double mean = 0;
  for (float v : envelope) mean += v;
  mean /= static_cast<double>(n);
  double var = 0;
  for (float v : envelope) var += (v - mean) * (v - mean);
  const double sigma = std::sqrt(var / static_cast<double>(n));
  if (!(sigma >= 1e-6)) return std::nullopt;
  std::vector<double> z(n);
  for (std::size_t j = 0; j < n; ++j) z[j] = (envelope[j] - mean) / sigma;

  const double per_minute = 60.0 * r;
  const auto longest = static_cast<std::size_t>(std::ceil(per_minute / 60.0));
  const auto shortest = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(per_minute / 200.0)));
  const auto autocorrelation = [&](std::size_t lag) {
    if (lag >= n) return 0.0;
    double s = 0;
    for (std::size_t j = 0; j + lag < n; ++j) s += z[j] * z[j + lag];
    return s / static_cast<double>(n - lag);
  };
  const auto score = [&](std::size_t lag) {
    if (lag < shortest || lag > longest) return 0.0;
    return autocorrelation(lag) + 0.5 * autocorrelation(2 * lag) + 0.25 * autocorrelation(4 * lag);
  };

  std::size_t best = shortest;
  double best_weighted = std::numeric_limits<float>::lowest();
  for (std::size_t lag = shortest; lag <= longest; ++lag) {
    const double g = std::log2(per_minute / static_cast<double>(lag) / 115.0) / 0.8;
    const double weighted = score(lag) * std::exp(-0.5 * g * g);
    if (weighted > best_weighted) {
      best_weighted = weighted;
      best = lag;
    }
  }
  if (!(best_weighted > 0)) return std::nullopt;

  const double a = score(best - 1);
  const double b = score(best);
  const double c = score(best + 1);
  const double w = a - 2 * b + c;
  const double offset = std::abs(w) > 1e-9 ? std::clamp(0.5 * (a - c) / w, -0.5, 0.5) : 0.0;
  const double bpm = per_minute / (static_cast<double>(best) + offset);

  const double plain = autocorrelation(best);
  Confidence confidence = Confidence::Low;
  if (plain > 0.3 && punch_db > 12.0F && bpm >= 90 && bpm <= 135) {
    confidence = Confidence::High;
  } else if (plain > 0.15) {
    confidence = Confidence::Medium;
  }
  return TempoEstimate{one_decimal(bpm), confidence};
}

std::optional<TempoEstimate> tempo_from_activations(std::span<const float> curve,
                                                    std::span<const float> downbeats,
                                                    std::span<const float> onsets,
                                                    std::span<const float> low_onsets) {
  const auto times = beats::peaks(curve);
  const bool settled = settled_bars(times, beats::peaks(downbeats));
  const auto found = tracked_pulse(times, settled, onsets, curve, low_onsets);
  if (!found || !(found->bpm >= 30.0F && found->bpm <= 300.0F)) return std::nullopt;
  const PulseLevel& level = found->level;
  const float bpm = level.bpm_of(found->bpm);
  Confidence confidence = Confidence::Low;
  if (level.parts == 1 && !level.halved && !level.rival && found->consistency >= 0.85F && bpm >= 90.0F &&
      bpm <= 135.0F && settled) {
    confidence = Confidence::High;
  } else if (found->consistency >= 0.6F) {
    confidence = Confidence::Medium;
  }
  return TempoEstimate{one_decimal(bpm), confidence};
}

std::vector<long> pulse_places(std::span<const float> times, float period) {
  std::vector<long> out;
  out.reserve(times.size());
  long place = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (k > 0) place += std::max(1L, std::lround((times[k] - times[k - 1]) / period));
    out.push_back(place);
  }
  return out;
}

PulseLevel pulse_level(std::span<const float> times, float bpm, bool settled_bars,
                       std::span<const float> onsets, std::span<const float> curve,
                       std::span<const float> low_onsets) {
  PulseLevel out;
  if (onsets.empty() || times.size() < 2 || !(bpm > 0.0F)) return out;
  const OnsetCurve onset_curve(onsets);
  const float period = 60.0F / bpm;
  const Groups pairs = groups_of(times, period, 2, onset_curve, curve);
  out.double_support = inner_support(onset_curve, times, period, 2);
  out.triple_support = inner_support(onset_curve, times, period, 3);
  std::tie(out.strong, out.alternation) = standout(pairs.sounds);
  const auto [surer, marked] = standout(pairs.marks);
  out.marked = marked;
  out.bass_fourth = bass_on_every_fourth(times, period, low_onsets, out.strong);
  // A finer level counts only where its own off-beats are quiet: onsets that fall anywhere (a
  // pulse the tracked beats don't belong to) sound between the beats as much as on them.
  const auto quiet_between = [&](int parts) {
    return inner_support(onset_curve, times, period, parts, true) < kOffPulse;
  };
  const double finer = 2.0F * bpm >= kFastPulseFrom ? kFinerFastPulse : kFinerPulse;
  const bool halvable = bpm / 2.0F >= kSlowestHalvedBpm && out.double_support < kQuietHalves;
  if (out.double_support >= finer && 2.0F * bpm <= kFastestMovedBpm && out.alternation >= kRivalHalf &&
      quiet_between(2)) {
    out.parts = 2;
  } else if (out.triple_support >= kFinerTriplePulse && 3.0F * bpm <= kFastestTripledBpm && !settled_bars &&
             quiet_between(3)) {
    out.parts = 3;
  } else if (out.alternation < kHalvingAlternation && halvable) {
    out.halved = true;
  } else if (out.alternation < kFaintOnsets && surer == out.strong && halvable &&
             (out.marked < kFaintBeats ||
              (out.marked < kFaintBeatsOverBass && out.bass_fourth < kBassEveryFourth))) {
    out.halved = true;
  } else if (bpm / 3.0F >= kSlowestHalvedBpm && out.double_support < kQuietHalves) {
    if (const auto group = third_that_stands(groups_of(times, period, 3, onset_curve, curve))) {
      out.third = true;
      out.strong = *group;
    }
  }
  // A level the beat model did not track, or one whose double, triple or half is nearly as well
  // heard (or that the model marks unevenly), is a likely reading rather than a sure one.
  out.rival = out.parts != 1 || out.halved || out.third || out.double_support >= kRivalPulse ||
              out.triple_support >= kRivalPulse || out.alternation < kRivalHalf || out.marked < kFaintBeats;
  return out;
}

std::optional<TrackedPulse> tracked_pulse(std::span<const float> times, bool settled_bars,
                                          std::span<const float> onsets, std::span<const float> curve,
                                          std::span<const float> low_onsets) {
  const auto found = beats::tempo_from_beats(times);
  if (!found) return std::nullopt;
  TrackedPulse out{.bpm = found->bpm,
                   .consistency = found->consistency,
                   .level = pulse_level(times, found->bpm, settled_bars, onsets, curve, low_onsets)};
  if (found->consistency >= kMixedPulse || out.level.third) return out;
  const auto fine = finest_period(times);
  if (!fine) return out;
  const float bpm = 60.0F / *fine;
  const PulseLevel level = pulse_level(times, bpm, settled_bars, onsets, curve, low_onsets);
  if (level.third) {
    out.bpm = bpm;
    out.level = level;
  }
  return out;
}

}  // namespace quor_core::features
