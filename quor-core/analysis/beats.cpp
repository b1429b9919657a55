#include "quor-core/analysis/beats.hpp"

#include <algorithm>
#include <cmath>

namespace quor_core::beats {

std::vector<float> peaks(std::span<const float> curve) {
  const std::size_t n = curve.size();
  std::vector<float> out;
  std::size_t i = 0;
  const auto candidate = [&](std::size_t k) {
    if (!(curve[k] > 0.0F)) return false;
    const std::size_t lo = k >= 3 ? k - 3 : 0;
    const std::size_t hi = std::min(n - 1, k + 3);
    for (std::size_t j = lo; j <= hi; ++j)
      if (!(curve[k] >= curve[j])) return false;
    return true;
  };
  while (i < n) {
    if (!candidate(i)) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t sum = 0;
    for (; i < n && candidate(i); ++i) sum += i;
    const std::size_t count = i - first;
    float position = static_cast<float>(sum) / static_cast<float>(count);
    if (count == 1 && first > 0 && first + 1 < n) {
      const float a = curve[first - 1];
      const float b = curve[first];
      const float c = curve[first + 1];
      const float w = a - 2.0F * b + c;
      if (std::abs(w) > 1e-6F) position += std::clamp(0.5F * (a - c) / w, -0.5F, 0.5F);
    }
    out.push_back(position / kFramesPerSecond);
  }
  return out;
}

std::optional<BeatTempo> tempo_from_beats(std::span<const float> times) {
  const std::size_t n = times.size();
  if (n < 8) return std::nullopt;
  std::vector<float> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = times[k + 1] - times[k];
  std::vector<float> sorted = d;
  std::ranges::sort(sorted);
  const float e = sorted[(n - 1) / 2];
  if (!(e > 0.0F)) return std::nullopt;
  std::vector<float> near;
  for (float v : sorted)
    if (std::abs(v - e) <= 0.12F * e) near.push_back(v);
  float u = near[near.size() / 2];

  // The longest run of consecutive intervals that keep the period (the first of equal runs).
  std::size_t consistent = 0;
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  std::size_t run_start = 0;
  std::size_t run_length = 0;
  for (std::size_t k = 0; k < d.size(); ++k) {
    if (std::abs(d[k] - u) <= 0.12F * u) {
      ++consistent;
      if (run_length == 0) run_start = k;
      if (++run_length > best_length) {
        best_length = run_length;
        best_start = run_start;
      }
    } else {
      run_length = 0;
    }
  }
  if (best_length >= 4) {
    // Least squares through the run's beat times against their positions 0 … w.
    const std::size_t w = best_length;
    double mean_x = static_cast<double>(w) / 2.0;
    double mean_t = 0;
    for (std::size_t j = 0; j <= w; ++j) mean_t += times[best_start + j];
    mean_t /= static_cast<double>(w + 1);
    double sxt = 0;
    double sxx = 0;
    for (std::size_t j = 0; j <= w; ++j) {
      const double x = static_cast<double>(j) - mean_x;
      sxt += x * (times[best_start + j] - mean_t);
      sxx += x * x;
    }
    if (sxt > 0 && sxx > 0) u = static_cast<float>(sxt / sxx);
  }
  return BeatTempo{60.0F / u, static_cast<float>(consistent) / static_cast<float>(n - 1)};
}

Stretch liveliest(std::span<const float> samples, std::size_t seconds) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  std::vector<double> energy;
  for (std::size_t at = 0; at < n; at += kFeedRate) {
    double e = 0;
    for (std::size_t i = at; i < std::min(at + kFeedRate, n); ++i)
      e += static_cast<double>(samples[i]) * samples[i];
    energy.push_back(e);
  }
  if (energy.size() <= seconds) return {0, samples};
  double window = 0;
  for (std::size_t s = 0; s < seconds; ++s) window += energy[s];
  double best = window;
  std::size_t start = 0;
  for (std::size_t c = 1; c + seconds <= energy.size(); ++c) {
    window += energy[c + seconds - 1] - energy[c - 1];
    if (window > best * 1.0001) {
      best = window;
      start = c;
    }
  }
  const std::size_t from = kFeedRate * start;
  return {start, samples.subspan(from, std::min(kFeedRate * (start + seconds), n) - from)};
}

}  // namespace quor_core::beats
