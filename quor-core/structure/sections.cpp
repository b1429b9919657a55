#include "quor-core/structure/sections.hpp"

#include <algorithm>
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

}  // namespace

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
  const auto scores = internal::boundary_scores(out.similarity, active, groups, bar_db, out.first);
  out.ranges = internal::cut_at_peaks(scores, n, out.first);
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
