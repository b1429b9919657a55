#include "quor-core/structure/sections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace quor_core::arrange {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSoundingRangeDb = 30.0;
constexpr std::size_t kKernelHalf = 4;
constexpr double kNoPeak = 9.0;
constexpr std::size_t kMinCutGap = 3;
constexpr std::size_t kKeyWindow = 8;    // bars summed on each side of a bar line for its keys
constexpr std::size_t kKeyHold = 4;      // bars a key must hold on each side of a change
constexpr std::size_t kKeyApart = 2;     // steps around the circle of fifths between the two scales
constexpr double kKeyClearly = 0.05;     // share of the sound by which each side prefers its own scale
constexpr double kKeyChangeScore = 1.0;  // as strong a boundary as the largest change of colour
constexpr std::array<std::size_t, 7> kMajorScale = {0, 2, 4, 5, 7, 9, 11};

std::size_t group_count(const std::vector<std::vector<std::uint8_t>>& active) {
  return active.empty() ? 0 : active.front().size();
}

double flag(const std::vector<std::vector<std::uint8_t>>& active, std::size_t bar, std::size_t group) {
  if (bar >= active.size() || group >= active[bar].size()) return 0.0;
  return active[bar][group] != 0 ? 1.0 : 0.0;
}

double level(std::span<const double> bar_db, std::size_t bar) {
  return bar < bar_db.size() ? bar_db[bar] : kNaN;
}

bool on_grid(std::size_t b, std::size_t first, std::size_t step) {
  const auto d = static_cast<std::int64_t>(b) - static_cast<std::int64_t>(first);
  return d % static_cast<std::int64_t>(step) == 0;
}

// Steps between two scales around the circle of fifths (each step changes one note of the
// scale). A scale is named by the tonic of its major key.
std::size_t fifths_apart(std::size_t a, std::size_t b) {
  const std::size_t d = ((b + 12 - a) * 7) % 12;
  return std::min(d, 12 - d);
}

// The share of a chroma profile's sound that lies on the notes of a scale; 0 for silence.
double scale_share(std::span<const double> chroma, std::size_t scale) {
  if (chroma.size() < 12) return 0.0;
  double total = 0;
  for (double v : chroma) total += v;
  if (!(total > 0)) return 0.0;
  double inside = 0;
  for (std::size_t k : kMajorScale) inside += chroma[(scale + k) % 12];
  return inside / total;
}

// The scale holding the largest share of a profile (the lowest one on a tie).
std::size_t scale_of(std::span<const double> chroma) {
  std::size_t best = 0;
  double most = -1.0;
  for (std::size_t scale = 0; scale < 12; ++scale) {
    const double share = scale_share(chroma, scale);
    if (share > most) {
      most = share;
      best = scale;
    }
  }
  return best;
}

// A song that changes key is in the key it holds longest, not in a blend of its keys: the key of
// the longest stretch between changes (the first one on a tie).
Key longest_key(const std::vector<std::vector<double>>& chroma, std::span<const std::size_t> changes) {
  const std::size_t n = chroma.size();
  std::size_t from = 0;
  std::size_t longest_from = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i <= changes.size(); ++i) {
    const std::size_t to = i < changes.size() ? std::min(changes[i], n) : n;
    if (to > from && to - from > longest) {
      longest = to - from;
      longest_from = from;
    }
    from = std::max(from, to);
  }
  return key_of(chroma_sum(chroma, longest_from, longest_from + longest));
}

}  // namespace

std::array<double, 12> chroma_sum(const std::vector<std::vector<double>>& chroma, std::size_t from,
                                  std::size_t to) {
  std::array<double, 12> sum{};
  for (std::size_t b = from; b < to && b < chroma.size(); ++b) {
    for (std::size_t c = 0; c < 12 && c < chroma[b].size(); ++c) sum[c] += chroma[b][c];
  }
  return sum;
}

double lag_similarity(const Similarity& s, std::size_t n, std::size_t k) {
  if (k >= n) return kNaN;
  double sum = 0;
  for (std::size_t i = 0; i + k < n; ++i) sum += s[i][i + k];
  return sum / static_cast<double>(n - k);
}

SectionCut find_sections(const std::vector<std::vector<double>>& chroma,
                         const std::vector<std::vector<double>>& timbre,
                         const std::vector<std::vector<std::uint8_t>>& active,
                         std::span<const double> bar_db) {
  const std::size_t n = bar_db.size();
  const std::size_t groups = group_count(active);
  SectionCut out;
  const auto vectors = internal::bar_vectors(chroma, timbre, active, groups);
  out.similarity.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double dot = 0;
      const auto& a = vectors[i];
      const auto& b = vectors[j];
      for (std::size_t x = 0; x < a.size() && x < b.size(); ++x) dot += a[x] * b[x];
      out.similarity[i][j] = dot;
    }
  }
  out.loudest = -kInf;
  for (double v : bar_db) {
    if (!std::isnan(v)) out.loudest = std::max(out.loudest, v);
  }
  out.first = internal::first_sounding(bar_db, out.loudest);
  out.phrase = internal::phrase_length(out.similarity, n);
  auto scores = internal::boundary_scores(out.similarity, active, groups, bar_db, out.first);
  const auto plain_scores = scores;
  // A key change is a boundary even where colour, parts and level hardly change, as when the last
  // chorus comes round again a step up.
  out.key_changes = internal::key_changes(chroma);
  for (std::size_t& b : out.key_changes) {
    // The harmony's evidence is good to a bar or so; of the lines next to it, the one where the
    // music changes most takes the boundary.
    std::size_t at = b;
    for (std::size_t x = b - std::min<std::size_t>(b, 1); x <= b + 1 && x < scores.size(); ++x) {
      if (scores[x] > scores[at]) at = x;
    }
    b = at;
    scores[at] += kKeyChangeScore;
  }
  if (!out.key_changes.empty()) {
    out.held_key = longest_key(chroma, out.key_changes);
    out.label_similarity = internal::transposed_similarity(vectors, out.key_changes);
  }
  out.ranges = internal::cut_at_peaks(scores, n, out.first);
  if (!out.key_changes.empty()) {
    const auto plain = internal::cut_at_peaks(plain_scores, n, out.first);
    for (const BarRange& range : out.ranges) {
      const bool at_change = std::ranges::find(out.key_changes, range.first) != out.key_changes.end();
      const bool cut_anyway =
          std::ranges::any_of(plain, [&](const BarRange& p) { return p.first == range.first; });
      out.continues.push_back(at_change && !cut_anyway);
    }
  }
  return out;
}

namespace internal {

std::vector<std::vector<double>> bar_vectors(const std::vector<std::vector<double>>& chroma,
                                             const std::vector<std::vector<double>>& timbre,
                                             const std::vector<std::vector<std::uint8_t>>& active,
                                             std::size_t groups) {
  const std::size_t n = std::max({chroma.size(), timbre.size(), active.size()});
  const double timbre_scale = std::sqrt(13.0);
  const double group_scale = 0.8 / std::sqrt(static_cast<double>(std::max<std::size_t>(groups, 1)));
  std::vector<std::vector<double>> out;
  out.reserve(n);
  for (std::size_t b = 0; b < n; ++b) {
    std::vector<double> v(25 + groups, 0.0);
    for (std::size_t c = 0; c < 12 && b < chroma.size() && c < chroma[b].size(); ++c) v[c] = chroma[b][c];
    for (std::size_t c = 0; c < 13 && b < timbre.size() && c < timbre[b].size(); ++c) {
      // An unmeasured bar has no timbre to compare; it must not turn every similarity NaN.
      if (!std::isnan(timbre[b][c])) v[12 + c] = timbre[b][c] / timbre_scale;
    }
    for (std::size_t g = 0; g < groups; ++g) v[25 + g] = flag(active, b, g) * group_scale;
    const double length = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0)) + 1e-9;
    for (double& x : v) x /= length;
    out.push_back(std::move(v));
  }
  return out;
}

std::size_t first_sounding(std::span<const double> bar_db, double loudest) {
  for (std::size_t b = 0; b < bar_db.size(); ++b) {
    if (bar_db[b] > loudest - kSoundingRangeDb) return b;
  }
  return 0;
}

std::size_t phrase_length(const Similarity& s, std::size_t n) {
  const auto lag = [&](std::size_t k) { return lag_similarity(s, n, k); };
  double score4 = -9.0;
  double score8 = -8.99;
  double score16 = -9.0;
  if (n >= 6) score4 = lag(4) - (lag(3) + lag(5)) / 2.0;
  if (n >= 10) score8 = lag(8) - (lag(7) + lag(9)) / 2.0 + 0.01;
  if (n >= 18) score16 = lag(16) - (lag(15) + lag(17)) / 2.0;
  const double a = std::isnan(score4) ? -kInf : score4;
  // A NaN score never wins: it fails every comparison and is no rival either.
  const double rival16 = std::isnan(score8) ? a : std::max(score8, a);
  if (score16 > rival16) return 16;
  if (score8 > a) return 8;
  return 4;
}

std::vector<double> boundary_scores(const Similarity& s, const std::vector<std::vector<std::uint8_t>>& active,
                                    std::size_t groups, std::span<const double> bar_db, std::size_t first) {
  const std::size_t n = bar_db.size();
  std::vector<double> novelty(n + 1, 0.0);
  if (n >= 2 * kKernelHalf) {
    for (std::size_t b = kKernelHalf; b + kKernelHalf <= n; ++b) {
      double sum = 0;
      for (std::size_t r = b - kKernelHalf; r < b + kKernelHalf; ++r) {
        for (std::size_t c = b - kKernelHalf; c < b + kKernelHalf; ++c) {
          const bool same = (r < b) == (c < b);
          sum += same ? s[r][c] : -s[r][c];
        }
      }
      novelty[b] = sum;
    }
    double largest = 0;
    for (double v : novelty) {
      if (!std::isnan(v)) largest = std::max(largest, std::abs(v));
    }
    for (double& v : novelty) v /= largest + 1e-9;
  }
  std::vector<double> stem_change(n + 1, 0.0);
  std::vector<double> level_change(n + 1, 0.0);
  if (n >= 4) {
    for (std::size_t b = 2; b + 2 <= n; ++b) {
      double change = 0;
      for (std::size_t g = 0; g < groups; ++g) {
        change += std::abs((flag(active, b, g) + flag(active, b + 1, g)) / 2.0 -
                           (flag(active, b - 2, g) + flag(active, b - 1, g)) / 2.0);
      }
      stem_change[b] = change;
      level_change[b] = std::abs((level(bar_db, b) + level(bar_db, b + 1)) / 2.0 -
                                 (level(bar_db, b - 2) + level(bar_db, b - 1)) / 2.0) /
                        6.0;
    }
  }
  const double per_group = static_cast<double>(std::max<std::size_t>(groups, 1));
  std::vector<double> score(n + 1, 0.0);
  for (std::size_t b = 0; b <= n; ++b) {
    const double lc = std::isnan(level_change[b]) ? 0.0 : std::min(1.5, std::max(0.0, level_change[b]));
    score[b] = novelty[b] + 3.0 * (0.5 * stem_change[b] / per_group) + 0.5 * lc;
    if (on_grid(b, first, 4)) score[b] += 0.25;
    if (on_grid(b, first, 8)) score[b] += 0.15;
  }
  return score;
}

std::vector<std::size_t> key_changes(const std::vector<std::vector<double>>& chroma) {
  const std::size_t n = chroma.size();
  std::vector<std::size_t> out;
  if (n < 2 * kKeyHold) return out;
  auto before = [&](std::size_t b) { return chroma_sum(chroma, b - std::min(b, kKeyWindow), b); };
  auto after = [&](std::size_t b) { return chroma_sum(chroma, b, std::min(n, b + kKeyWindow)); };
  std::vector<std::size_t> scale_before(n + 1);
  std::vector<std::size_t> scale_after(n + 1);
  std::vector<bool> apart(n + 1, false);
  for (std::size_t b = kKeyHold; b + kKeyHold <= n; ++b) {
    scale_before[b] = scale_of(before(b));
    scale_after[b] = scale_of(after(b));
    apart[b] = fifths_apart(scale_before[b], scale_after[b]) >= kKeyApart;
  }
  for (std::size_t b = kKeyHold; b + kKeyHold <= n; ++b) {
    if (!apart[b]) continue;
    const std::size_t r0 = b;
    while (b + 1 + kKeyHold <= n && apart[b + 1]) ++b;
    const std::size_t r1 = b;
    // The scale before the first line of the run and the one after its last have the fewest bars
    // of the other scale in their windows.
    const std::size_t from = scale_before[r0];
    const std::size_t to = scale_after[r1];
    if (fifths_apart(from, to) < kKeyApart) continue;
    const std::size_t lo = r0 - std::min(r0, kKeyWindow);
    const std::size_t hi = std::min(n, r1 + kKeyWindow);
    std::vector<double> lean(hi - lo);  // how much more of each bar lies on the first scale
    for (std::size_t j = lo; j < hi; ++j)
      lean[j - lo] = scale_share(chroma[j], from) - scale_share(chroma[j], to);
    std::size_t best = r0;
    double best_split = -kInf;
    for (std::size_t cut = r0; cut <= r1; ++cut) {
      double split = 0;
      for (std::size_t j = lo; j < hi; ++j) split += j < cut ? lean[j - lo] : -lean[j - lo];
      if (split > best_split) {
        best_split = split;
        best = cut;
      }
    }
    const auto old_side = before(best);
    const auto new_side = after(best);
    if (scale_share(old_side, from) - scale_share(old_side, to) >= kKeyClearly &&
        scale_share(new_side, to) - scale_share(new_side, from) >= kKeyClearly)
      out.push_back(best);
  }
  return out;
}

Similarity transposed_similarity(const std::vector<std::vector<double>>& vectors,
                                 std::span<const std::size_t> changes) {
  const std::size_t n = vectors.size();
  // Bar j's vector with its chroma moved down by s semitones, into the key of the first stretch.
  auto moved = [&](std::size_t j, std::size_t s) {
    std::vector<double> v = vectors[j];
    for (std::size_t k = 0; k < 12 && k < v.size(); ++k) v[k] = vectors[j][(k + s) % 12];
    return v;
  };
  auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t x = 0; x < a.size() && x < b.size(); ++x) sum += a[x] * b[x];
    return sum;
  };
  const std::size_t first_end = changes.empty() ? n : std::min(changes.front(), n);
  std::vector<std::vector<double>> u(vectors.begin(), vectors.end());
  for (std::size_t c = 0; c < changes.size(); ++c) {
    const std::size_t from = std::min(changes[c], n);
    const std::size_t to = c + 1 < changes.size() ? std::min(changes[c + 1], n) : n;
    // The shift under which the stretch's bars find their closest matches before the first
    // change: material that comes back transposed matches best under its own interval.
    std::size_t best_shift = 0;
    double best = -kInf;
    for (std::size_t s = 0; s < 12; ++s) {
      double total = 0;
      for (std::size_t j = from; j < to; ++j) {
        const auto v = moved(j, s);
        double closest = -kInf;
        for (std::size_t i = 0; i < first_end; ++i) closest = std::max(closest, dot(vectors[i], v));
        if (first_end > 0) total += closest;
      }
      if (total > best) {
        best = total;
        best_shift = s;
      }
    }
    for (std::size_t j = from; j < to; ++j) u[j] = moved(j, best_shift);
  }
  Similarity out(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) out[i][j] = dot(u[i], u[j]);
  }
  return out;
}

std::vector<BarRange> cut_at_peaks(std::span<const double> scores, std::size_t n, std::size_t first) {
  double threshold = kNoPeak;
  if (first + 2 < n) {
    std::vector<double> inner(scores.begin() + static_cast<std::ptrdiff_t>(first + 1),
                              scores.begin() + static_cast<std::ptrdiff_t>(n));
    const double mean = std::accumulate(inner.begin(), inner.end(), 0.0) / static_cast<double>(inner.size());
    double spread = 0;
    for (double v : inner) spread += (v - mean) * (v - mean);
    threshold = mean + 0.5 * std::sqrt(spread / static_cast<double>(inner.size()));
  }
  std::vector<std::size_t> peaks;
  for (std::size_t b = first + 2; b + 2 <= n; ++b) {
    if (!(scores[b] > threshold)) continue;
    bool top = true;
    for (std::size_t x = b >= 2 ? b - 2 : 0; x <= std::min(b + 2, n); ++x)
      top = top && !(scores[b] < scores[x]);
    if (top) peaks.push_back(b);
  }
  std::ranges::stable_sort(peaks, [&](std::size_t a, std::size_t b) {
    return std::strong_order(scores[a], scores[b]) == std::strong_ordering::greater;
  });
  std::vector<std::size_t> cuts{first};
  for (std::size_t p : peaks) {
    if (p + 1 >= n) continue;
    const bool near =
        std::ranges::any_of(cuts, [&](std::size_t c) { return (p > c ? p - c : c - p) <= kMinCutGap; });
    if (!near) cuts.push_back(p);
  }
  cuts.push_back(n);
  std::ranges::sort(cuts);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (first > 0) cuts.insert(cuts.begin(), 0);
  std::vector<BarRange> out;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) out.emplace_back(cuts[i], cuts[i + 1]);
  return out;
}

}  // namespace internal

}  // namespace quor_core::arrange
