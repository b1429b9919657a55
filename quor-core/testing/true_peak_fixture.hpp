// Test-only signals for true-peak tests, and the reference their peaks are held to. Header-only;
// included by tests alone.
//
//   auto x = true_peak_fixture::broadband(1);
//   const double linear = true_peak_fixture::reference(x);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace quor_core::true_peak_fixture {

// The true peak of a mono signal by a long windowed sinc read 32 times between samples: the
// reference the ceiling is held to. Only stretches near the loudest samples can hold the peak.
inline double reference(const std::vector<float>& x) {
  constexpr int kReach = 128, kPoints = 32;
  constexpr double kBeta = 12.0;
  auto i0 = [](double v) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= (v / (2.0 * k)) * (v / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  auto h = [&](double u) {
    const double r = u / kReach;
    if (r * r >= 1) return 0.0;
    const double sinc = u == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    return sinc * i0(kBeta * std::sqrt(1 - r * r)) / i0(kBeta);
  };
  std::vector<std::vector<double>> taps(kPoints, std::vector<double>(2 * kReach));
  for (int j = 0; j < kPoints; ++j)
    for (int i = 0; i < 2 * kReach; ++i) taps[j][i] = h(static_cast<double>(j) / kPoints - (i - kReach + 1));
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<double>(x[i]) : 0.0; };
  double sample_peak = 0;
  for (float v : x) sample_peak = std::max(sample_peak, std::fabs(static_cast<double>(v)));
  double best = sample_peak;
  for (std::ptrdiff_t k = 0; k + 1 < n; ++k) {
    if (std::max({std::fabs(at(k - 1)), std::fabs(at(k)), std::fabs(at(k + 1)), std::fabs(at(k + 2))}) <
        0.5 * sample_peak)
      continue;
    for (int j = 1; j < kPoints; ++j) {
      double v = 0;
      for (int i = 0; i < 2 * kReach; ++i) v += taps[j][i] * at(k - kReach + 1 + i);
      best = std::max(best, std::fabs(v));
    }
  }
  return best;
}

// Broadband material: many sines between 40 Hz and 20 kHz at random phases. Tonal material: short
// bursts of high tones, placed where the samples miss their crests.
inline std::vector<float> broadband(std::uint32_t seed) {
  std::mt19937 random(seed);
  auto unit = [&] { return static_cast<double>(random()) / 4294967296.0; };
  std::vector<double> sum(24000, 0.0);
  for (int s = 0; s < 120; ++s) {
    const double freq = 40.0 * std::pow(500.0, unit());
    const double phase = 2 * std::numbers::pi * unit();
    for (std::size_t i = 0; i < sum.size(); ++i)
      sum[i] += std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 48000.0 + phase);
  }
  return {sum.begin(), sum.end()};
}

inline std::vector<float> tonal_bursts() {
  std::vector<float> out(24000, 0.0f);
  const double freqs[] = {11025.0, 15000.0, 18500.0};
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 960; ++i) {
      const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 960.0);
      out[static_cast<std::size_t>(4000 + 6000 * b + i)] = static_cast<float>(
          window * std::sin(2 * std::numbers::pi * freqs[b] * i / 48000.0 + 0.37 * (b + 1)));
    }
  return out;
}

}  // namespace quor_core::true_peak_fixture
