#include "quor-core/analysis/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace quor_core::true_peak {

namespace internal {

constexpr std::size_t kTaps = 12;
constexpr std::size_t kHistory = kTaps - 1;

// Four phases side by side, and two frames side by side: GCC's vector types, which the compiler
// maps to whatever registers the target has (two SSE registers, or one AVX register).
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));

struct Found {
  float hi = 0;      // the largest oversampled value
  float lo = 0;      // the smallest (most negative) one
  float sample = 0;  // the largest absolute sample
};

// The four phases' taps for one input sample: tap m of each phase, as a vector.
struct Taps {
  alignas(32) V4 by_age[kTaps];
  // For two frames at once: term j multiplies the sample j places before the later frame; the
  // earlier frame's taps (lanes 0 to 3) lag one place behind the later frame's (lanes 4 to 7).
  alignas(32) V8 pair[kTaps + 1];

  Taps() {
    for (std::size_t m = 0; m < kTaps; ++m)
      for (std::size_t k = 0; k < 4; ++k) by_age[m][k] = static_cast<float>(kPhases13[k][m]) / 8192.0f;
    for (std::size_t j = 0; j <= kTaps; ++j)
      for (std::size_t k = 0; k < 4; ++k) {
        pair[j][k] = j >= 1 ? by_age[j - 1][k] : 0.0f;
        pair[j][k + 4] = j < kTaps ? by_age[j][k] : 0.0f;
      }
  }
};

const Taps& taps() {
  static const Taps t;
  return t;
}

// No phase's taps add up to more than this in absolute value (16,571 / 8,192, rounded up with
// room for the rounding of float sums): no oversampled value is larger than this many times the
// largest of the 12 samples it is made of.
constexpr float kGainBound = 2.03f;
// Frames whose largest sample is looked at before filtering them.
constexpr std::size_t kChunk = 32;

// The oversampled values of `count` frames of one channel: frame f's sample is at x[f * stride],
// and the 11 samples before the first frame are readable at negative multiples of `stride`.
// A stretch whose samples are too small to make a value above the peak found so far is passed
// over (the result is the same, only sooner). Multiplications and additions happen in the same
// order on every target, so each target finds the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void scan(const float* x, std::ptrdiff_t stride, std::size_t count, Found& found) {
  const Taps& t = taps();
  V8 hi8 = {};
  V8 lo8 = {};
  float hi = found.hi;
  float lo = found.lo;
  float sample = found.sample;
  float floor = std::max({hi, -lo, sample});
  const bool own_lanes = stride >= 1 && stride <= 8 && 8 % stride == 0;

  for (std::size_t begin = 0; begin < count; begin += kChunk) {
    const std::size_t end = std::min(count, begin + kChunk);
    // The largest sample from 11 frames before the stretch to its end: all the samples the
    // stretch's values are made of lie in this span, which is read as it lies, eight at a time.
    // With 1, 2, 4 or 8 channels the same lanes always hold this channel; otherwise every
    // channel's samples count, which only makes the bound looser.
    const float* from =
        x + (static_cast<std::ptrdiff_t>(begin) - static_cast<std::ptrdiff_t>(kHistory)) * stride;
    const float* to = x + static_cast<std::ptrdiff_t>(end - 1) * stride + 1;
    V8 big8 = {};
    for (; from + 8 <= to; from += 8) {
      V8 v;
      std::memcpy(&v, from, sizeof v);
      v = v < 0 ? -v : v;
      big8 = v > big8 ? v : big8;
    }
    const std::ptrdiff_t step = own_lanes ? stride : 1;
    float largest = 0;
    for (int k = 0; k < 8; k += static_cast<int>(step)) largest = std::max(largest, big8[k]);
    for (; from < to; from += step) largest = std::max(largest, std::fabs(*from));
    if (kGainBound * largest <= floor) continue;

    std::size_t f = begin;
    for (; f + 1 < end; f += 2) {
      const float* later = x + static_cast<std::ptrdiff_t>(f + 1) * stride;
      V8 acc = t.pair[0] * later[0];
#pragma GCC unroll 12
      for (std::size_t j = 1; j <= kTaps; ++j)
        acc += t.pair[j] * later[-static_cast<std::ptrdiff_t>(j) * stride];
      hi8 = acc > hi8 ? acc : hi8;
      lo8 = acc < lo8 ? acc : lo8;
      sample = std::max(sample, std::max(std::fabs(later[0]), std::fabs(later[-stride])));
    }
    if (f < end) {
      const float* at = x + static_cast<std::ptrdiff_t>(f) * stride;
      V4 acc = t.by_age[0] * at[0];
      for (std::size_t m = 1; m < kTaps; ++m)
        acc += t.by_age[m] * at[-static_cast<std::ptrdiff_t>(m) * stride];
      for (int k = 0; k < 4; ++k) {
        hi = std::max(hi, acc[k]);
        lo = std::min(lo, acc[k]);
      }
      sample = std::max(sample, std::fabs(at[0]));
    }
    for (int k = 0; k < 8; ++k) {
      hi = std::max(hi, hi8[k]);
      lo = std::min(lo, lo8[k]);
    }
    floor = std::max({floor, hi, -lo, sample});
  }
  found = {hi, lo, sample};
}

// The finer filter: a Kaiser-windowed sinc reaching `kReach` samples each side, read at 32 points
// between two samples. Tap i of point j multiplies the sample i - kReach + 1 places after the
// earlier of the two, for the value j / 32 of the way to the later one.
constexpr std::size_t kReach = 32;
constexpr std::size_t kPoints = 32;
constexpr std::size_t kFinerTaps = 2 * kReach;

struct FinerTaps {
  alignas(32) float by_tap[kFinerTaps][kPoints];

  FinerTaps() {
    constexpr double kBeta = 9.0;
    auto bessel_i0 = [](double x) {
      double sum = 1, term = 1;
      for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
      }
      return sum;
    };
    const double norm = bessel_i0(kBeta);
    for (std::size_t i = 0; i < kFinerTaps; ++i)
      for (std::size_t j = 0; j < kPoints; ++j) {
        const double u = static_cast<double>(j) / kPoints - (static_cast<double>(i) - kReach + 1);
        const double r = u / kReach;
        const double window = r * r < 1 ? bessel_i0(kBeta * std::sqrt(1 - r * r)) / norm : 0.0;
        const double sinc = u == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        by_tap[i][j] = static_cast<float>(sinc * window);
      }
  }
};

const FinerTaps& finer_taps() {
  static const FinerTaps t;
  return t;
}

// The largest four-times value between x[0] and x[1] (the filter's phases sit between its 7th- and
// 6th-newest samples, so the newest is x[6]).
float four_times_between(const float* x) {
  const Taps& t = taps();
  V4 acc = t.by_age[0] * x[6];
  for (std::size_t m = 1; m < kTaps; ++m) acc += t.by_age[m] * x[6 - static_cast<std::ptrdiff_t>(m)];
  float largest = 0;
  for (int k = 0; k < 4; ++k) largest = std::max(largest, std::fabs(acc[k]));
  return largest;
}

// The largest of the 32 values between x[0] and x[1]; x[-31] to x[32] are read.
float finer_between(const float* x) {
  const FinerTaps& t = finer_taps();
  alignas(32) float acc[kPoints] = {};
  const float* from = x - static_cast<std::ptrdiff_t>(kReach) + 1;
  for (std::size_t i = 0; i < kFinerTaps; ++i)
    for (std::size_t j = 0; j < kPoints; ++j) acc[j] += t.by_tap[i][j] * from[i];
  float largest = 0;
  for (float v : acc) largest = std::max(largest, std::fabs(v));
  return largest;
}

}  // namespace internal

using internal::kHistory;
using internal::kReach;

// Stretches whose four-times values stay this far below the watched level (2 dB) aren't looked at
// again: the four-times filter never reads that much low.
constexpr float kNear = 0.794f;

Meter::Meter(std::size_t channels, std::uint32_t rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      oversample_(rate < 192'000),
      history_(channels_ * kHistory, 0.0f),
      peaks_(channels_, 0.0f) {}

void Meter::add(std::span<const float> interleaved) {
  const std::size_t frames = interleaved.size() / channels_;
  if (frames == 0) return;
  const auto stride = static_cast<std::ptrdiff_t>(channels_);
  for (std::size_t c = 0; c < channels_; ++c) {
    float* history = history_.data() + c * kHistory;
    internal::Found found{0, 0, peaks_[c]};
    if (!oversample_) {
      for (std::size_t f = 0; f < frames; ++f)
        found.sample = std::max(found.sample, std::fabs(interleaved[f * channels_ + c]));
    } else {
      // The first frames reach back into the previous block: a few samples of this channel are
      // laid after its history, and the rest is read in place.
      const std::size_t head = std::min(frames, kHistory);
      float seam[2 * kHistory];
      std::memcpy(seam, history, kHistory * sizeof(float));
      for (std::size_t f = 0; f < head; ++f) seam[kHistory + f] = interleaved[f * channels_ + c];
      internal::scan(seam + kHistory, 1, head, found);
      if (frames > head)
        internal::scan(interleaved.data() + head * channels_ + c, stride, frames - head, found);
      // Keep the last 11 samples, which may reach back into the history.
      if (frames >= kHistory) {
        for (std::size_t i = 0; i < kHistory; ++i)
          history[i] = interleaved[(frames - kHistory + i) * channels_ + c];
      } else {
        std::memcpy(history, seam + frames, kHistory * sizeof(float));
      }
    }
    peaks_[c] = std::max({found.hi, -found.lo, found.sample});
    if (watched_ > 0) look_finer(interleaved, c, peaks_[c] >= watched_ * kNear);
  }
}

void Meter::watch(double level) {
  if (!oversample_ || !(level > 0)) return;
  watched_ = static_cast<float>(level);
  tail_.assign(channels_ * 2 * kReach, 0.0f);
  carry_.assign(channels_, 0);
  finer_.assign(channels_, 0.0f);
  late_.assign(channels_, 0.0f);
}

double Meter::finer_peak() const noexcept {
  float p = 0;
  for (const float v : finer_) p = std::max(p, v);
  return p;
}

double Meter::late_finer_peak() const noexcept {
  float p = 0;
  for (const float v : late_) p = std::max(p, v);
  return p;
}

// The stretch between two samples needs `kReach` samples on each side: each block's last ones
// wait for the next block (or `finish`). A block that comes near the level, and the one after it,
// are looked at stretch by stretch.
void Meter::look_finer(std::span<const float> interleaved, std::size_t channel, bool near) {
  const std::size_t frames = interleaved.size() / channels_;
  float* tail = tail_.data() + channel * 2 * kReach;
  late_[channel] = 0;
  if (!near && carry_[channel] == 0 && frames >= 2 * kReach) {
    // Nothing here to look at: only the last samples are kept, for the block after.
    for (std::size_t i = 0; i < 2 * kReach; ++i)
      tail[i] = interleaved[(frames - 2 * kReach + i) * channels_ + channel];
    return;
  }
  scratch_.resize(2 * kReach + frames);
  std::memcpy(scratch_.data(), tail, 2 * kReach * sizeof(float));
  for (std::size_t f = 0; f < frames; ++f) scratch_[2 * kReach + f] = interleaved[f * channels_ + channel];
  if (near || carry_[channel] != 0) finer_stretches(scratch_.data() + kReach, frames, kReach, channel);
  std::memcpy(tail, scratch_.data() + frames, 2 * kReach * sizeof(float));
  carry_[channel] = near ? 1 : 0;
}

// The first `late` stretches lie before the block being added.
void Meter::finer_stretches(const float* x, std::size_t count, std::size_t late, std::size_t channel) {
  for (std::size_t n = 0; n < count; ++n) {
    const float* at = x + n;
    if (internal::four_times_between(at) < watched_ * kNear) continue;
    float& found = n < late ? late_[channel] : finer_[channel];
    found = std::max({found, std::fabs(at[0]), internal::finer_between(at)});
  }
}

void Meter::finish() {
  if (watched_ <= 0) return;
  for (std::size_t c = 0; c < channels_; ++c) {
    late_[c] = 0;
    if (carry_[c] == 0) continue;
    scratch_.assign(3 * kReach, 0.0f);
    std::memcpy(scratch_.data(), tail_.data() + c * 2 * kReach, 2 * kReach * sizeof(float));
    finer_stretches(scratch_.data() + kReach, kReach, kReach, c);
    carry_[c] = 0;
  }
}

double Meter::peak(std::size_t channel) const noexcept {
  return channel < peaks_.size() ? static_cast<double>(peaks_[channel]) : 0.0;
}

void Meter::forget_peaks() noexcept {
  std::fill(peaks_.begin(), peaks_.end(), 0.0f);
  std::fill(finer_.begin(), finer_.end(), 0.0f);
  std::fill(late_.begin(), late_.end(), 0.0f);
}

double Meter::peak() const noexcept {
  float p = 0;
  for (const float v : peaks_) p = std::max(p, v);
  return p;
}

}  // namespace quor_core::true_peak
