/*
 * Turns audio samples into log-mel frames. The constructor does the fixed work once: the window,
 * the triangular band weights and, for each band, the span of bins that carry weight. `compute`
 * only reads these members: it takes sample differences, windows and transforms one frame at a
 * time, sums the weighted bin powers over each span and takes the logarithm. Its working buffers
 * are local to the call.
 */
#include "quor-core/analysis/mel.hpp"

#include <cmath>
#include <complex>
#include <numbers>

namespace quor_core::mel {
namespace {

constexpr double kSampleRate = 32000.0;
constexpr double kMelStep = 27.17324;  // mel(15 kHz) / 129: 128 triangles spanning 0 … 15 kHz
constexpr float kPreEmphasis = 0.97F;
constexpr std::size_t kWindowStart = (kFftLength - kWindowLength) / 2;  // 112

double mel_of(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

MelFrontEnd::MelFrontEnd() : bank_(kBands * kBins, 0.0F), plan_(fft::fft_plan_cache(kFftLength, false)) {
  for (std::size_t i = 0; i < kWindowLength; ++i)
    window_[kWindowStart + i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kWindowLength - 1)));

  // Neighbouring triangles overlap by half, so a bin between two centres is shared: bin 1 (31.25
  // Hz, about 49.2 mel) weighs about 0.19 in band 0 and 0.81 in band 1.
  for (std::size_t band = 0; band < kBands; ++band) {
    const double lower = static_cast<double>(band) * kMelStep;
    const double centre = static_cast<double>(band + 1) * kMelStep;
    const double upper = static_cast<double>(band + 2) * kMelStep;
    Range range;
    bool found = false;
    // Bin 512 (the Nyquist bin) carries no weight in any band.
    for (std::size_t bin = 0; bin + 1 < kBins; ++bin) {
      const double m = mel_of(static_cast<double>(bin) * kSampleRate / kFftLength);
      const double rising = (m - lower) / (centre - lower);
      const double falling = (upper - m) / (upper - centre);
      const double w = std::max(0.0, std::isnan(falling) ? rising : std::min(rising, falling));
      bank_[band * kBins + bin] = static_cast<float>(w);
      if (bank_[band * kBins + bin] > 0.0F) {
        if (!found) range.first = bin;
        found = true;
        range.last = bin + 1;
      }
    }
    ranges_[band] = range;
  }
}

std::vector<float> MelFrontEnd::compute(std::span<const float> samples) const {
  const std::size_t n = samples.size();
  const std::size_t frames = frame_count(n);
  std::vector<float> out(kBands * frames, 0.0F);
  // Without this return, `n - 1` would wrap for an empty block, and a single sample would leave no
  // difference to mirror.
  if (n <= 1) return out;

  const std::size_t m = n - 1;
  std::vector<float> y(m);
  for (std::size_t i = 0; i < m; ++i) y[i] = samples[i + 1] - kPreEmphasis * samples[i];

  // Positions outside y are mirrored about its ends without repeating the edge sample.
  const auto at = [&](std::ptrdiff_t p) -> float {
    // A single value would give a period of 0, and the remainder below would divide by it. With
    // five values the period is 8: position -1 becomes 7 and then 1, position 5 becomes 3.
    if (m == 1) return y[0];
    const auto period = static_cast<std::ptrdiff_t>(2 * m - 2);
    std::ptrdiff_t q = p % period;
    if (q < 0) q += period;
    if (q >= static_cast<std::ptrdiff_t>(m)) q = period - q;
    return y[static_cast<std::size_t>(q)];
  };

  fft::Buffer frame(kFftLength);
  std::array<float, kBins> power{};
  const float empty_value = static_cast<float>((std::log(1e-5) + 4.5) / 5.0);
  for (std::size_t t = 0; t < frames; ++t) {
    // Frame t is centred on y[320 t], so frame 0 starts at -512 and its first half is mirrored.
    const auto start = static_cast<std::ptrdiff_t>(kHop * t) - static_cast<std::ptrdiff_t>(kFftLength / 2);
    for (std::size_t i = 0; i < kFftLength; ++i)
      frame[i] = {window_[i] == 0.0F ? 0.0F : at(start + static_cast<std::ptrdiff_t>(i)) * window_[i], 0.0F};
    plan_->execute(frame.data());
    for (std::size_t k = 0; k < kBins; ++k) power[k] = std::norm(frame[k]);
    for (std::size_t band = 0; band < kBands; ++band) {
      const Range r = ranges_[band];
      if (r.first == r.last) {
        out[band * frames + t] = empty_value;
        continue;
      }
      float energy = 0.0F;
      const float* row = bank_.data() + band * kBins;
      for (std::size_t k = r.first; k < r.last; ++k) energy += row[k] * power[k];
      // Adding 1e-5 keeps the logarithm finite: zero energy gives about -1.4026.
      out[band * frames + t] = static_cast<float>((std::log(static_cast<double>(energy) + 1e-5) + 4.5) / 5.0);
    }
  }
  return out;
}

}  // namespace quor_core::mel
