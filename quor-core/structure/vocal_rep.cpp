/*
 * Counts, for each bar, in how many other places of the song its vocal comes back. Each bar
 * becomes one vector of pitch and timbre values over its four quarters, which is standardised and
 * scaled to unit length so that a dot product measures likeness. A threshold drawn from the song's
 * own bar pairs then decides which four-bar runs match, and the matches in each row are grouped
 * into places. Songs that lack what the comparison needs get zero for every bar.
 */
#include "quor-core/structure/vocal_rep.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/bar_colour.hpp"
#include "quor-core/structure/dsp.hpp"
#include "quor-core/structure/outline.hpp"

namespace quor_core::arrange {
namespace {

constexpr double kFrameRate = 50.0;
constexpr std::size_t kMinBars = 12;
constexpr double kVocalShare = 0.4;
constexpr std::size_t kMinStandardise = 5;
constexpr std::size_t kWindow = 4;
constexpr std::size_t kMinProducts = 21;
// Unit vectors have a dot product of at most 1, so no window mean reaches this and nothing counts
// as a repeat.
constexpr double kUnreachable = 1.1;
constexpr double kMinThreshold = 0.5;
constexpr std::size_t kSamePlace = 3;
constexpr std::size_t kTimbreValues = 12;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// Clamps to the last frame, so frames must be at least 1 or the subtraction wraps. At 50 frames a
// second, 2.0 seconds is frame 100.
std::size_t level_frame(double seconds, std::size_t frames) {
  return std::min(dsp::to_index(numbers::round_half_even(kFrameRate * seconds)), frames - 1);
}

}  // namespace

std::vector<std::uint32_t> vocal_repetition(std::span<const double> bars, std::size_t frames,
                                            const std::vector<StemAudio>& stems, const PartLevels& parts) {
  const std::size_t n = bars.empty() ? 0 : bars.size() - 1;
  std::vector<std::uint32_t> zeros(n, 0);
  const auto signals = group_signals(stems, "vocal");
  const auto group = std::ranges::find(parts.groups, "vocal");
  // The frames check also protects level_frame, which subtracts one from the count.
  if (signals.empty() || n < kMinBars || frames == 0 || group == parts.groups.end()) return zeros;
  // Asked for only now: the model is loaded once per process, on its first use.
  const beats::BeatModel* model = beats::model();
  if (model == nullptr) return zeros;
  const auto& flags = parts.group_active[static_cast<std::size_t>(group - parts.groups.begin())];
  const auto vocal = sum_signals(signals);
  const auto chroma = dsp::chroma_frames_with(vocal, false);
  const auto mel = model->front_end().compute(vocal);

  std::vector<bool> has_vocal(n, false);
  std::vector<std::vector<double>> vectors;
  vectors.reserve(n);
  for (std::size_t b = 0; b < n; ++b) {
    const double t0 = bars[b];
    const double t1 = bars[b + 1];
    // Both ends are clamped to the flags, which may be shorter than the level frames; a bar wholly
    // past their end stays without vocal.
    const std::size_t a = std::min(level_frame(t0, frames), flags.size());
    const std::size_t z = std::min(std::max(level_frame(t1, frames), a + 1), flags.size());
    if (z > a) {
      const auto on = std::count(flags.begin() + static_cast<std::ptrdiff_t>(a),
                                 flags.begin() + static_cast<std::ptrdiff_t>(z), true);
      // A two-second bar spans 100 frames, so 40 active ones are enough.
      has_vocal[b] = static_cast<double>(on) / static_cast<double>(z - a) >= kVocalShare;
    }
    std::vector<double> v;
    v.reserve(96);
    for (std::size_t k = 0; k < 4; ++k) {
      const double ta = t0 + (t1 - t0) * static_cast<double>(k) / 4.0;
      const double tb = t0 + (t1 - t0) * static_cast<double>(k + 1) / 4.0;
      const auto pitch = internal::bar_chroma(chroma, ta, tb);
      v.insert(v.end(), pitch.begin(), pitch.end());
      const std::size_t from = level_frame(ta, frames);
      // Even a quarter shorter than one frame gets a frame to read.
      const std::size_t to = std::max(level_frame(tb, frames), from + 1);
      const auto timbre = internal::mel_coefficients(mel, from, to, kTimbreValues);
      v.insert(v.end(), timbre.begin(), timbre.end());
    }
    vectors.push_back(std::move(v));
  }
  return internal::repetition_of(std::move(vectors), has_vocal);
}

namespace internal {

// Needs one vocal flag per vector, and vectors all as long as the first.
std::vector<std::uint32_t> repetition_of(std::vector<std::vector<double>> vectors,
                                         const std::vector<bool>& vocal) {
  const std::size_t n = vectors.size();
  const std::size_t width = n == 0 ? 0 : vectors.front().size();
  const auto voiced = static_cast<std::size_t>(std::ranges::count(vocal, true));
  // Mean and deviation come from the voiced bars alone but are applied to every bar. With fewer
  // than five voiced bars the raw values are kept.
  if (voiced >= kMinStandardise) {
    for (std::size_t x = 0; x < width; ++x) {
      double mean = 0;
      for (std::size_t b = 0; b < n; ++b) {
        if (vocal[b]) mean += vectors[b][x];
      }
      mean /= static_cast<double>(voiced);
      double spread = 0;
      for (std::size_t b = 0; b < n; ++b) {
        if (vocal[b]) spread += (vectors[b][x] - mean) * (vectors[b][x] - mean);
      }
      const double deviation = std::sqrt(spread / static_cast<double>(voiced));
      // The small term avoids dividing by zero when a value is the same in all voiced bars.
      for (auto& v : vectors) v[x] = (v[x] - mean) / (1e-6 + deviation);
    }
  }
  for (auto& v : vectors) {
    // Keeps an all-zero vector at zero instead of dividing by zero.
    const double length = std::sqrt(dot(v, v)) + 1e-9;
    for (double& x : v) x /= length;
  }
  const double threshold = repetition_threshold(vectors, vocal);
  return places(repeat_matrix(vectors, vocal, threshold));
}

// Takes the 90th percentile of the products of voiced bars at least four apart, but no less than
// 0.5. Ten voiced bars in a row give 6 + 5 + 4 + 3 + 2 + 1 = 21 pairs, just enough; nine give 15,
// and the result is out of reach.
double repetition_threshold(const std::vector<std::vector<double>>& unit, const std::vector<bool>& vocal) {
  std::vector<double> products;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    for (std::size_t j = i + kWindow; j < unit.size(); ++j) {
      if (!vocal[i] || !vocal[j]) continue;
      const double p = dot(unit[i], unit[j]);
      if (p != 0.0) products.push_back(p);
    }
  }
  if (products.size() < kMinProducts) return kUnreachable;
  return std::max(dsp::percentile(products, 90.0), kMinThreshold);
}

VocalMatrix repeat_matrix(const std::vector<std::vector<double>>& unit, const std::vector<bool>& vocal,
                          double threshold) {
  const std::size_t n = unit.size();
  VocalMatrix r(n, std::vector<std::uint8_t>(n, 0));
  std::vector<double> sim;
  // Starting at four keeps a window from overlapping its own repeat, and the upper limit leaves
  // room for one full window.
  for (std::size_t lag = kWindow; lag + kWindow <= n; ++lag) {
    // Pairs with an unvoiced bar stay at zero and pull down the mean of every window they fall in.
    sim.assign(n - lag, 0.0);
    for (std::size_t i = 0; i + lag < n; ++i) {
      if (vocal[i] && vocal[i + lag]) sim[i] = dot(unit[i], unit[i + lag]);
    }
    for (std::size_t i = 0; i + lag + kWindow <= n; ++i) {
      // The mean decides for the whole window, so a weak pair is marked along with strong ones:
      // 0.9, 0.9, 0.9 and 0.3 average 0.75. Written as a negated comparison, it also skips a NaN
      // mean.
      if (!(0.25 * (sim[i] + sim[i + 1] + sim[i + 2] + sim[i + 3]) >= threshold)) continue;
      for (std::size_t k = 0; k < kWindow; ++k) {
        r[i + k][i + lag + k] = 1;
        // Mirrored, so the earlier and the later bar both count the repeat.
        r[i + lag + k][i + k] = 1;
      }
    }
  }
  return r;
}

// Counts groups of marked columns in each row; a new place starts when a mark lies three or more
// columns after the one before. Marks at 4, 5, 8, 9 and 20 give three places: 4 to 5, 8 to 9, and
// 20.
std::vector<std::uint32_t> places(const VocalMatrix& r) {
  std::vector<std::uint32_t> out;
  out.reserve(r.size());
  for (const auto& row : r) {
    std::uint32_t count = 0;
    std::size_t previous = 0;
    bool any = false;
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j] == 0) continue;
      if (!any) {
        count = 1;
      } else if (j - previous >= kSamePlace) {
        ++count;
      }
      any = true;
      // Measured from the latest mark, not the first of the place, so a long unbroken run stays
      // one place.
      previous = j;
    }
    out.push_back(count);
  }
  return out;
}

}  // namespace internal

}  // namespace quor_core::arrange
