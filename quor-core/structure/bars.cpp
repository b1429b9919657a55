#include "quor-core/structure/bars.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::arrange {
namespace {

// Krumhansl-Kessler probe-tone ratings, tonic first.
constexpr std::array<double, 12> kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                               2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                               2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr std::size_t kOddBarVotes = 8;  // strong beats a bar of five or seven must recur on
constexpr double kOddBarMargin = 1.5;    // and how much more often than three or four beats apart

struct Cell {
  double score = -1e18;
  double jumps = 1e18;
  double strength = -1e18;
};

// Whether `c` beats `cell`: a clearly higher score, or an equal one with fewer restarts, or the
// same restarts and clearly more strength on the downbeats.
bool wins(const Cell& c, const Cell& cell) {
  if (c.score > cell.score + 1e-6) return true;
  if (std::fabs(c.score - cell.score) > 1e-6) return false;
  if (c.jumps < cell.jumps) return true;
  return c.jumps == cell.jumps && c.strength > cell.strength + 1e-6;
}

// How many strong beats have another strong beat exactly `lag` beats later.
std::size_t bar_lag(std::span<const std::size_t> strong, std::size_t lag) {
  std::size_t hits = 0;
  for (std::size_t i = 0, j = 0; i < strong.size(); ++i) {
    while (j < strong.size() && strong[j] < strong[i] + lag) ++j;
    hits += j < strong.size() && strong[j] == strong[i] + lag ? 1 : 0;
  }
  return hits;
}

// A bar of five or seven beats, where the strong beats keep it: most strong beats recur exactly a
// bar later, at least `kOddBarVotes` times, and clearly more often than one to four beats later.
// A model that marks the halves of a bar of seven (4 + 3) votes for threes and fours alike, but
// only the whole bar recurs on every strong beat; a model that hears most beats as strong has
// them recur at every lag. Weaker evidence keeps the bars in three or four.
std::optional<std::size_t> odd_meter(const BarStarts& votes, std::span<const std::size_t> strong) {
  std::size_t short_lags = 0;
  for (std::size_t lag = 1; lag <= 4; ++lag) short_lags = std::max(short_lags, bar_lag(strong, lag));
  std::optional<std::size_t> out;
  for (const auto& [meter, hits] :
       {std::pair{std::size_t{5}, votes.fives}, std::pair{std::size_t{7}, votes.sevens}}) {
    if (hits < kOddBarVotes || 2 * hits < strong.size()) continue;
    if (static_cast<double>(hits) < kOddBarMargin * static_cast<double>(short_lags)) continue;
    if (!out || hits > (*out == 5 ? votes.fives : votes.sevens)) out = meter;
  }
  return out;
}

}  // namespace

BarStarts bars_from(const std::vector<bool>& guessed, std::span<const double> strength,
                    std::optional<std::size_t> given_meter) {
  const std::size_t n = guessed.size();
  auto raw = [&](std::size_t i) { return i < strength.size() && !guessed[i] ? strength[i] : 0.0; };
  BarStarts out;
  std::vector<std::size_t> strong;
  for (std::size_t i = 0; i < n; ++i) {
    if (!guessed[i] && i < strength.size() && strength[i] > 0.5) strong.push_back(i);
  }
  std::size_t threes = 0;
  std::size_t fours = 0;
  for (std::size_t i = 1; i < strong.size(); ++i) {
    const std::size_t gap = strong[i] - strong[i - 1];
    threes += gap == 3 ? 1 : 0;
    fours += gap == 4 ? 1 : 0;
  }
  out.threes = threes;
  out.fours = fours;
  out.fives = bar_lag(strong, 5);
  out.sevens = bar_lag(strong, 7);
  out.meter = fours < threes ? 3 : 4;
  if (const auto odd = odd_meter(out, strong)) out.meter = *odd;
  if (given_meter && (*given_meter == 3 || *given_meter == 4 || *given_meter == 5 || *given_meter == 7))
    out.meter = *given_meter;
  if (n == 0) return out;
  const std::size_t meter = out.meter;
  auto p_of = [&](std::size_t i) {
    if (guessed[i] || i >= strength.size()) return 0.5;
    return std::clamp(strength[i], 0.03, 0.97);
  };
  const double step = std::log(0.97);
  std::vector<Cell> cells(meter);
  for (std::size_t k = 0; k < meter; ++k) {
    const double p = p_of(0);
    cells[k] = {k == 0 ? std::log(p) : std::log(1 - p), 0.0, k == 0 ? raw(0) : 0.0};
  }
  std::vector<std::vector<std::size_t>> back(n, std::vector<std::size_t>(meter, 0));
  for (std::size_t i = 1; i < n; ++i) {
    std::vector<Cell> next(meter);
    auto offer = [&](std::size_t to, const Cell& c, std::size_t from) {
      if (wins(c, next[to])) {
        next[to] = c;
        back[i][to] = from;
      }
    };
    for (std::size_t k = 0; k < meter; ++k) {
      const Cell& prev = cells[k];
      offer((k + 1) % meter, {prev.score + step, prev.jumps, prev.strength}, k);
      if (k + 1 < meter) offer(0, {prev.score + step - 20.0, prev.jumps + 1, prev.strength}, k);
    }
    const double p = p_of(i);
    for (std::size_t k = 0; k < meter; ++k) next[k].score += k == 0 ? std::log(p) : std::log(1 - p);
    next[0].strength += raw(i);
    cells = std::move(next);
  }
  std::size_t pos = 0;
  for (std::size_t k = 1; k < meter; ++k) {
    if (cells[k].score > cells[pos].score) pos = k;
  }
  for (std::size_t k = 0; k < meter; ++k) {
    if (wins(cells[k], cells[pos])) pos = k;
  }
  std::vector<std::size_t> path(n);
  for (std::size_t i = n; i-- > 0;) {
    path[i] = pos;
    pos = back[i][pos];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (path[i] == 0) out.downbeats.push_back(i);
  }
  return out;
}

namespace {

constexpr double kSameHits = 0.25;     // rank correlation from which both drum bands hear the same hits
constexpr double kBackbeatLead = 0.5;  // standard scores the backbeat stands above the other beats

// The evidence on every beat, each series standardised (a snare negated: it marks beats that are
// not downbeats), zero on guessed beats and past its end, and their sum over √count.
struct BeatEvidence {
  std::vector<std::vector<double>> features;
  std::vector<double> combined;
};

BeatEvidence beat_evidence(std::size_t n, const std::vector<bool>& guessed, const BarEvidence& evidence) {
  auto prepared = [&](std::span<const double> series, bool negate) {
    std::vector<double> v(series.begin(), series.end());
    if (negate) {
      for (double& x : v) x = -x;
    }
    v = dsp::zs(v);
    for (std::size_t i = 0; i < v.size() && i < guessed.size(); ++i) {
      if (guessed[i]) v[i] = 0.0;
    }
    v.resize(n, 0.0);  // a short series counts as no evidence past its end
    return v;
  };
  BeatEvidence out;
  auto& features = out.features;
  features.push_back(prepared(evidence.tonal, false));
  if (evidence.kick) features.push_back(prepared(*evidence.kick, false));
  if (evidence.bass_keys) features.push_back(prepared(*evidence.bass_keys, false));
  if (evidence.snare) features.push_back(prepared(*evidence.snare, true));
  out.combined.assign(n, 0.0);
  const double root = std::sqrt(static_cast<double>(features.size()));
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (const auto& f : features) sum += f[i];
    out.combined[i] = sum / root;
  }
  return out;
}

// The beat model's mean strength on the downbeats `b` and `shift` beats after them, over the
// beats placed there; both 0 unless every beat has a strength.
std::pair<double, double> model_strengths(std::span<const std::size_t> b, std::size_t shift,
                                          const std::vector<bool>& guessed, std::span<const double> strengths,
                                          std::size_t n) {
  if (strengths.size() != n) return {0.0, 0.0};
  double sa = 0.0;
  double s0 = 0.0;
  std::size_t count = 0;
  for (std::size_t d : b) {
    if (d + shift < guessed.size() && guessed[d + shift]) continue;
    sa += strengths[d + shift];
    s0 += strengths[d];
    ++count;
  }
  if (count == 0) return {0.0, 0.0};
  return {s0 / static_cast<double>(count), sa / static_cast<double>(count)};
}

// How many beats a chunk of downbeats should move later, when the evidence clearly says so: the
// combined evidence is at least 0.5 higher there, at least two series agree (one, where the beat
// model hears both places as strong) and none is against, and the beats' own strengths (when every
// beat has one) are no weaker, or strong in both places. `snare_on`: the parity of the beats the
// snare's backbeat falls on, where a bar of four has one; no bar start moves there, however the
// rest of the evidence leans (a slow pad whose chord change is heard a beat late at a fast tempo).
std::optional<std::size_t> chunk_shift(std::span<const std::size_t> chunk, std::size_t n, std::size_t meter,
                                       const BeatEvidence& beat, const std::vector<bool>& guessed,
                                       const BarEvidence& evidence, std::optional<std::size_t> snare_on) {
  const auto& combined = beat.combined;
  auto targets = [&](std::size_t s) {
    std::vector<std::size_t> b;
    for (std::size_t d : chunk) {
      if (d + s < n) b.push_back(d);
    }
    return b;
  };
  auto mean_shift = [&](std::size_t s) {
    const auto b = targets(s);
    if (b.empty()) return -9.0;
    double sum = 0.0;
    for (std::size_t d : b) sum += combined[d + s];
    return sum / static_cast<double>(b.size());
  };
  std::size_t a = 0;
  double best = mean_shift(0);
  for (std::size_t s = 1; s < meter; ++s) {
    if (snare_on && (chunk.front() + s) % 2 == *snare_on) continue;
    if (const double m = mean_shift(s); m > best) {
      best = m;
      a = s;
    }
  }
  if (a == 0 || best - mean_shift(0) < 0.5 || beat.features.size() < 2) return std::nullopt;
  const auto b = targets(a);
  std::size_t agreeing = 0;
  bool against = false;
  for (const auto& f : beat.features) {
    double at_a = 0.0;
    double at_0 = 0.0;
    for (std::size_t d : b) {
      at_a += f[d + a];
      at_0 += f[d];
    }
    const double diff = b.empty() ? 0.0 : (at_a - at_0) / static_cast<double>(b.size());
    against = against || diff <= -0.5;
    agreeing += diff >= 0.2 ? 1 : 0;
  }
  // The beat model's strengths hold a chunk in place only where the model believes in its bar
  // starts; a model unsure of every downbeat (strengths under one half) has no say in where they
  // go. A model that hears both places as strong (the halves of a bar of seven, 4 + 3) doesn't
  // choose between them: one series of the evidence, the harmony changing on one, does.
  const auto [m0, ma] = model_strengths(b, a, guessed, evidence.strengths, n);
  const bool both_strong = m0 > 0.5 && ma > 0.5;
  if (against || agreeing < (both_strong ? 1U : 2U)) return std::nullopt;
  if (m0 > 0.5 && !both_strong && !(ma >= m0 - 0.0001 + 1e-9)) return std::nullopt;
  return a;
}

// The downbeats, each run of whole bars checked in chunks of 16 (at least 4) and moved where the
// evidence says; sorted, and a downbeat right after another dropped.
std::vector<std::size_t> shifted_downbeats(std::span<const std::size_t> downbeats, std::size_t n,
                                           std::size_t meter, const BeatEvidence& beat,
                                           const std::vector<bool>& guessed, const BarEvidence& evidence,
                                           std::optional<std::size_t> snare_on) {
  std::vector<std::size_t> shifted(downbeats.begin(), downbeats.end());
  std::size_t run_start = 0;
  for (std::size_t i = 1; i <= downbeats.size(); ++i) {
    if (i < downbeats.size() && downbeats[i] > downbeats[i - 1] && downbeats[i] - downbeats[i - 1] == meter)
      continue;
    for (std::size_t c0 = run_start; c0 < i; c0 += 16) {
      const std::size_t c1 = std::min(c0 + 16, i);
      if (c1 - c0 < 4) continue;
      const auto a = chunk_shift(downbeats.subspan(c0, c1 - c0), n, meter, beat, guessed, evidence, snare_on);
      if (!a) continue;
      // A bar start that can't move with its chunk (its new place is past the beats) would start
      // a bar short by the shift: it is dropped, and the bar before runs to the end.
      for (std::size_t k = c0; k < c1; ++k) shifted[k] = downbeats[k] + *a < n ? downbeats[k] + *a : n;
    }
    run_start = i;
  }
  std::erase_if(shifted, [n](std::size_t d) { return d >= n; });
  std::ranges::sort(shifted);
  std::vector<std::size_t> kept;
  for (std::size_t d : shifted) {
    if (kept.empty() || d > kept.back() + 1) kept.push_back(d);
  }
  // Moving the first bar start later leaves the beats before it; where they hold a whole bar, that
  // bar starts the grid, so the first bar is the first downbeat rather than a bar after it.
  if (!kept.empty() && !downbeats.empty() && kept.front() > downbeats.front() && kept.front() >= meter)
    kept.insert(kept.begin(), kept.front() - meter);
  return kept;
}

// Which of every two bars of four is the real downbeat when the beats run at double time (0 or
// 1): the snare stands out on the middle beat, and the evidence favours one of each pair of bars
// in 70% of eight-bar windows. None when the beats aren't at double time.
std::optional<std::size_t> double_time_start(const CheckedBars& out, const std::vector<double>& combined,
                                             const BarEvidence& evidence) {
  const auto& kept = out.downbeats;
  const auto z = dsp::zs(*evidence.snare);
  std::array<double, 3> sums{};
  std::array<double, 3> counts{};
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i] - kept[i - 1] != 4) continue;
    for (std::size_t o = 1; o <= 3; ++o) {
      const std::size_t beat = kept[i - 1] + o;
      if (beat >= z.size() || out.guessed[beat]) continue;
      sums[o - 1] += z[beat];
      counts[o - 1] += 1;
    }
  }
  std::array<double, 3> m{};
  for (std::size_t o = 0; o < 3; ++o) m[o] = sums[o] / std::max(counts[o], 1.0);
  const double outer = std::isnan(m[0]) ? m[2] : std::isnan(m[2]) ? m[0] : std::max(m[0], m[2]);
  const double excess = m[1] - outer;

  const std::size_t windows = kept.size() / 8;
  std::size_t plus = 0;
  std::size_t minus = 0;
  for (std::size_t w = 0; w < windows; ++w) {
    double even = 0.0;
    double odd = 0.0;
    for (std::size_t k = 0; k < 8; ++k) (k % 2 == 0 ? even : odd) += combined[kept[w * 8 + k]];
    even /= 4.0;
    odd /= 4.0;
    if (even - odd >= 0.4)
      ++plus;
    else if (even - odd <= -0.4)
      ++minus;
  }
  std::optional<std::size_t> start;
  if (static_cast<double>(plus) >= 0.7 * static_cast<double>(windows))
    start = 0;
  else if (static_cast<double>(minus) >= 0.7 * static_cast<double>(windows))
    start = 1;
  if (!start || !(excess >= 0.5)) return std::nullopt;
  return start;
}

// Each value's rank among the values (0 for the smallest), as standard scores.
std::vector<double> rank_scores(std::span<const double> values) {
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> rank(values.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<double>(r);
  return dsp::zs(rank);
}

// Whether the snare band keeps a backbeat, and the parity of the beats (numbered from 0) it falls
// on: of every four beats, two a beat apart from each other both louder than both others, by `kBackbeatLead`
// standard scores and by more than they differ (a snare on the third beat of a bar that the kick on the first
// reaches is no backbeat). A snare on two and four rings through the kick band too, most of all at the fast
// tempos of drum and bass, where the kick band then hears the snare as loud as the kick; the snare band still
// tells the backbeat, and the bar starts beside it. A loud hit on the downbeat alone stands out on one beat
// of four, not two.
std::optional<std::size_t> backbeat_parity(std::span<const double> snare, const std::vector<bool>& guessed) {
  const std::size_t n = std::min(snare.size(), guessed.size());
  const auto z = dsp::zs(std::vector<double>(snare.begin(), snare.begin() + static_cast<std::ptrdiff_t>(n)));
  std::array<double, 4> sums{};
  std::array<double, 4> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    if (guessed[i] || !std::isfinite(z[i])) continue;
    sums[i % 4] += z[i];
    counts[i % 4] += 1.0;
  }
  for (double c : counts) {
    if (c < 4.0) return std::nullopt;
  }
  std::array<double, 4> m{};
  for (std::size_t r = 0; r < 4; ++r) m[r] = sums[r] / counts[r];
  for (std::size_t k = 0; k < 2; ++k) {
    const double lead = std::min(m[k], m[k + 2]) - std::max(m[k + 1], m[(k + 3) % 4]);
    if (lead >= kBackbeatLead && std::fabs(m[k] - m[k + 2]) < lead) return k;
  }
  return std::nullopt;
}

bool backbeat(std::span<const double> snare, const std::vector<bool>& guessed) {
  return backbeat_parity(snare, guessed).has_value();
}

// Whether the snare band rises and falls with the kick band over the placed beats (a rank
// correlation of at least `kSameHits`): then both bands hear the same hits, as in a band without
// a kick whose loud hit on the downbeat reaches into both, and the snare series marks no
// backbeat. A snare on the backbeat alternates with the kick instead. Ranks, so that one odd beat
// (a crash, a hit cut off by the end of the file) can't outweigh the rest.
bool same_hits(std::span<const double> kick, std::span<const double> snare,
               const std::vector<bool>& guessed) {
  if (backbeat(snare, guessed)) return false;
  const std::size_t n = std::min({kick.size(), snare.size(), guessed.size()});
  std::vector<double> k;
  std::vector<double> s;
  for (std::size_t i = 0; i < n; ++i) {
    if (guessed[i]) continue;
    k.push_back(kick[i]);
    s.push_back(snare[i]);
  }
  if (k.size() < 8) return false;
  const auto rk = rank_scores(k);
  const auto rs = rank_scores(s);
  double sum = 0.0;
  for (std::size_t i = 0; i < rk.size(); ++i) sum += rk[i] * rs[i];
  const double r = sum / static_cast<double>(rk.size());
  return std::isfinite(r) && r >= kSameHits;
}

// The evidence with the snare heard where it shows. Most kits sound the snare far above the kick
// in the snare's high band; some click the kick as loud there (with sixteenth hats over both,
// that band then keeps no backbeat) and thump the snare louder than the kick under 120 Hz, so the
// kick band's loudest beat is the snare's. The snare's body, between the two bands, still tells
// it from the kick: where that band keeps the backbeat and the high band doesn't, it stands for
// the snare.
BarEvidence snare_heard(const BarEvidence& evidence, const std::vector<bool>& guessed) {
  BarEvidence out = evidence;
  if (out.snare && out.snare_body && !backbeat(*out.snare, guessed) && backbeat(*out.snare_body, guessed))
    out.snare = out.snare_body;
  return out;
}

// The bars at half speed: every other downbeat from `start`, and every other beat within each bar.
CheckedBars halved(std::span<const double> beats, const CheckedBars& out, std::size_t start) {
  const std::size_t n = beats.size();
  const auto& kept = out.downbeats;
  std::vector<std::size_t> bars;
  for (std::size_t k = start; k < kept.size(); k += 2) bars.push_back(kept[k]);
  std::set<std::size_t> keep;
  std::set<std::size_t> new_downbeats(bars.begin(), bars.end());
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const std::size_t until = k + 1 < bars.size() ? bars[k + 1] : n;
    for (std::size_t b = bars[k]; b < until; b += 2) keep.insert(b);
  }
  const auto kept_beats = collect_map_values(std::move(keep));
  CheckedBars half;
  for (std::size_t b : kept_beats) {
    if (new_downbeats.contains(b)) half.downbeats.push_back(half.beats.size());
    half.beats.push_back(beats[b]);
    half.guessed.push_back(out.guessed[b]);
  }
  return half;
}

// A bar of seven heard in two halves, 3 + 4 from the bar starts: the beat model hears each start
// and the beat three later as strong, the beat four later not. Such a bar is played 4 + 3 far
// more often than 3 + 4, so its start moves to the group of four, unless the harmony (standard
// scores of its chord change) changes less there. Needs four bars with every beat placed.
std::vector<std::size_t> four_first(std::vector<std::size_t> downbeats, const std::vector<bool>& guessed,
                                    std::span<const double> strengths, std::span<const double> harmony) {
  const std::size_t n = guessed.size();
  if (strengths.size() != n || harmony.size() != n) return downbeats;
  std::array<double, 5> sums{};  // strengths at 0, 3 and 4 beats on; harmony at 0 and 3
  std::size_t count = 0;
  for (std::size_t d : downbeats) {
    if (d + 4 >= n || guessed[d] || guessed[d + 3] || guessed[d + 4]) continue;
    sums[0] += strengths[d];
    sums[1] += strengths[d + 3];
    sums[2] += strengths[d + 4];
    sums[3] += harmony[d];
    sums[4] += harmony[d + 3];
    ++count;
  }
  if (count < 4) return downbeats;
  for (double& v : sums) v /= static_cast<double>(count);
  if (!(sums[0] > 0.5 && sums[1] > 0.5 && sums[2] < 0.5 && sums[4] >= sums[3])) return downbeats;
  std::vector<std::size_t> out;
  if (downbeats.front() >= 4) out.push_back(downbeats.front() - 4);
  for (std::size_t d : downbeats) {
    if (d + 3 < n) out.push_back(d + 3);
  }
  return out;
}

}  // namespace

constexpr double kAccentClip = 1.5;    // standard scores beyond this count as this
constexpr double kAccentMargin = 0.2;  // how much more one meter's accents must stand out
constexpr double kAccentLeast = 0.25;  // and how much they must stand out at all
// A strength from an accent: 0.5 and this much more per standard score, so 0.05 to 0.95.
constexpr double kAccentStrength = 0.3;

namespace {

// The accent of every beat, the standard scores of the series it is heard from each held within
// ±`kAccentClip`, summed; the number of series summed, and the meter the accents keep.
struct BeatAccents {
  std::vector<double> accent;
  double series = 0.0;
  std::optional<std::size_t> meter;
};

// The meter of every three or every four beats whose best phase stands out most from the other
// beats, by `kAccentMargin` more than the other and by at least `kAccentLeast`.
std::optional<std::size_t> standout_meter(std::span<const double> accent, const std::vector<bool>& guessed) {
  const std::size_t n = guessed.size();
  auto standout = [&](std::size_t meter) {
    double best = -1e9;
    for (std::size_t phase = 0; phase < meter; ++phase) {
      double on = 0.0;
      double off = 0.0;
      double on_count = 0.0;
      double off_count = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (guessed[i]) continue;
        const bool here = i % meter == phase;
        (here ? on : off) += accent[i];
        (here ? on_count : off_count) += 1.0;
      }
      if (on_count < 8.0 || off_count < 8.0) return 0.0;
      best = std::max(best, on / on_count - off / off_count);
    }
    return best;
  };
  const double three = standout(3);
  const double four = standout(4);
  if (three >= four + kAccentMargin && three >= kAccentLeast) return 3;
  if (four >= three + kAccentMargin && four >= kAccentLeast) return 4;
  return std::nullopt;
}

BeatAccents accents_of(std::initializer_list<std::span<const double>> series,
                       const std::vector<bool>& guessed) {
  const std::size_t n = guessed.size();
  BeatAccents out{.accent = std::vector<double>(n, 0.0), .series = 0.0, .meter = std::nullopt};
  for (const auto s : series) {
    const auto z = dsp::zs(std::vector<double>(s.begin(), s.end()));
    // A rare change (a chord held for eight bars) must not outvote the accent of every bar.
    for (std::size_t i = 0; i < n && i < z.size(); ++i)
      out.accent[i] += std::isfinite(z[i]) ? std::clamp(z[i], -kAccentClip, kAccentClip) : 0.0;
    out.series += 1.0;
  }
  // Noise in each series adds up as the square root of their number, an accent they share in
  // proportion to it: the meter is judged on the sum over that root, as a single series would be.
  std::vector<double> scaled = out.accent;
  for (double& a : scaled) a /= std::sqrt(std::max(out.series, 1.0));
  out.meter = standout_meter(scaled, guessed);
  return out;
}

// The kick alone where it keeps a meter of its own; both drum bands where they hear the same hits
// or the kick band keeps none (a band without a kick, its downbeat hit louder, is heard in both,
// the kick band only faintly); the chord changes where there are no drums.
BeatAccents beat_accents(const std::vector<bool>& guessed, const BarEvidence& evidence) {
  if (!evidence.kick) {
    if (evidence.bass_keys) return accents_of({evidence.tonal, *evidence.bass_keys}, guessed);
    return accents_of({evidence.tonal}, guessed);
  }
  if (!evidence.snare) return accents_of({*evidence.kick}, guessed);
  if (backbeat(*evidence.snare, guessed)) {
    // The bar starts on a kick between two snares: the snare band counts against a beat.
    std::vector<double> off(evidence.snare->begin(), evidence.snare->end());
    for (double& v : off) v = -v;
    return accents_of({*evidence.kick, off}, guessed);
  }
  if (!same_hits(*evidence.kick, *evidence.snare, guessed)) {
    BeatAccents kick = accents_of({*evidence.kick}, guessed);
    if (kick.meter) return kick;
  }
  return accents_of({*evidence.kick, *evidence.snare}, guessed);
}

}  // namespace

std::vector<double> accent_strengths(const std::vector<bool>& guessed, const BarEvidence& evidence) {
  const BeatAccents heard = beat_accents(guessed, snare_heard(evidence, guessed));
  std::vector<double> out;
  out.reserve(heard.accent.size());
  for (double a : heard.accent) out.push_back(0.5 + kAccentStrength * a / std::max(heard.series, 1.0));
  return out;
}

std::optional<std::size_t> accent_meter(const std::vector<bool>& guessed, const BarEvidence& evidence) {
  return beat_accents(guessed, snare_heard(evidence, guessed)).meter;
}

CheckedBars check_bars(std::span<const double> beats, const std::vector<bool>& guessed,
                       std::span<const std::size_t> given, std::size_t meter,
                       const BarEvidence& given_evidence) {
  const std::size_t n = beats.size();
  BarEvidence evidence = snare_heard(given_evidence, guessed);
  if (evidence.kick && evidence.snare && same_hits(*evidence.kick, *evidence.snare, guessed))
    evidence.snare.reset();
  // A downbeat past the beats names no beat; it is dropped rather than read out of range.
  std::vector<std::size_t> inside;
  for (std::size_t d : given) {
    if (d < n) inside.push_back(d);
  }
  const auto beat = beat_evidence(n, guessed, evidence);
  CheckedBars out;
  out.beats.assign(beats.begin(), beats.end());
  out.guessed = guessed;
  out.guessed.resize(n, true);
  // A bar of four never starts on the snare's backbeat.
  const auto snare_on =
      meter == 4 && evidence.snare ? backbeat_parity(*evidence.snare, guessed) : std::nullopt;
  out.downbeats = shifted_downbeats(inside, n, meter, beat, guessed, evidence, snare_on);
  if (meter == 7)
    out.downbeats = four_first(std::move(out.downbeats), out.guessed, evidence.strengths, beat.features[0]);
  if (meter != 4 || !evidence.snare || out.downbeats.size() < 16) return out;
  const auto start = double_time_start(out, beat.combined, evidence);
  if (!start) return out;
  return halved(beats, out, *start);
}

std::vector<double> at_beats(std::span<const double> series, std::span<const double> times,
                             std::size_t radius) {
  std::vector<double> out;
  out.reserve(times.size());
  for (double t : times) {
    const double r = std::isnan(t) ? 0.0 : numbers::round_half_even(50.0 * t);
    if (r < 0.0 || r >= static_cast<double>(series.size())) {
      out.push_back(0.0);
      continue;
    }
    const auto d = static_cast<std::size_t>(r);
    const std::size_t lo = d >= radius ? d - radius : 0;
    const std::size_t hi = std::min(d + radius, series.size() - 1);
    std::optional<double> best;
    for (std::size_t i = lo; i <= hi; ++i) {
      if (!std::isnan(series[i]) && (!best || series[i] > *best)) best = series[i];
    }
    out.push_back(best.value_or(0.0));
  }
  return out;
}

double key_fit(std::span<const double> chroma, const Key& key) {
  const std::size_t n = chroma.size();
  const std::size_t used = std::min<std::size_t>(n, 12);
  double mx = 0.0;
  for (double v : chroma) mx += v;
  mx /= static_cast<double>(n);
  const auto& profile = key.mode == "minor" ? kMinorProfile : kMajorProfile;
  std::array<double, 12> t{};
  double mt = 0.0;
  for (std::size_t k = 0; k < 12; ++k) {
    t[k] = profile[(k + 12 - key.tonic % 12) % 12];
    mt += t[k];
  }
  mt /= 12.0;
  double sxy = 0.0;
  double sxx = 0.0;
  double syy = 0.0;
  for (std::size_t k = 0; k < used; ++k) {
    sxy += (chroma[k] - mx) * (t[k] - mt);
    sxx += (chroma[k] - mx) * (chroma[k] - mx);
    syy += (t[k] - mt) * (t[k] - mt);
  }
  return sxy / std::sqrt(sxx * syy);
}

Key key_of(std::span<const double> chroma) {
  Key best_key;
  double best = -9.0;
  for (std::size_t tonic = 0; tonic < 12; ++tonic) {
    for (const std::string_view mode : {"major", "minor"}) {
      const Key key{tonic, mode};
      const double r = key_fit(chroma, key);
      if (r > best) {
        best = r;
        best_key = key;
      }
    }
  }
  return best_key;
}

double key_rel(const Key& a, const Key& b) {
  if (a == b) return 1.0;
  if (a.mode != b.mode) {
    if (a.mode == "major" && b.tonic == (a.tonic + 9) % 12) return 0.7;
    if (a.mode == "minor" && b.tonic == (a.tonic + 3) % 12) return 0.7;
    return 0.0;
  }
  const std::size_t diff = (b.tonic + 12 - a.tonic % 12) % 12;
  return diff == 5 || diff == 7 ? 0.7 : 0.0;
}

std::vector<std::size_t> collect_map_values(std::set<std::size_t>&& indices) {
  std::vector<std::size_t> out(indices.begin(), indices.end());
  indices.clear();
  return out;
}

}  // namespace quor_core::arrange
