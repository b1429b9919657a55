/*
 * Measures a decoded audio stream in one pass and reduces the measurements to a set of descriptors
 * at the end. Interleaved input is mixed to mono and then feeds three independent collectors: the
 * loudest sample blocks, a 10 ms level envelope with onset strengths from short spectra, and long
 * frames with energy, band, flatness and pitch values. finish hands these to describe, which gates
 * out quiet frames and steps first and derives the rest from what remains. Level and onset lists
 * share one step index, and long frames advance by half their length; the later stages convert
 * between the two, so a change to either spacing reaches them all.
 */
#include "quor-core/analysis/descriptors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

#include "quor-core/base/numbers.hpp"

namespace quor_core::analysis {
namespace {

// Floats in their total order (NaN sorts after +∞), as every sort and tie here uses.
bool before(float a, float b) { return std::strong_order(a, b) < 0; }
bool before(double a, double b) { return std::strong_order(a, b) < 0; }

std::size_t next_power_of_two(std::size_t v) { return v <= 1 ? 1 : std::bit_ceil(v); }

// The comparison also sends NaN to 0, and it keeps negative values away from a cast that would be
// undefined for them.
std::size_t to_count(float v) { return v > 0.0F ? static_cast<std::size_t>(v) : 0; }

// With a plain less-than, a NaN would break the ordering std::sort relies on; the total order
// gives it a fixed place.
void sort_total(std::vector<float>& v) {
  std::ranges::sort(v, [](float a, float b) { return before(a, b); });
}

float median_sorted(const std::vector<float>& v) {
  const std::size_t n = v.size();
  if (n == 0) return 0.0F;
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5F;
}

// Expects ascending input and interpolates between neighbours. For five values and q = 90, pos is
// 3.6, so the result lies 0.6 of the way from v[3] to v[4]. Clamping hi covers q = 100, where lo
// is already the last index.
float percentile_sorted(const std::vector<float>& v, float q) {
  const std::size_t n = v.size();
  if (n == 0) return 0.0F;
  const float pos = static_cast<float>(n - 1) * q / 100.0F;
  const auto lo = static_cast<std::size_t>(pos);
  const std::size_t hi = std::min(lo + 1, n - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<float>(lo));
}

// Frequencies under 1 Hz are raised to 1, so a pitch of 0 does not reach the logarithm.
float midi_of(float hz) { return 12.0F * std::log2(std::max(hz, 1.0F) / 440.0F) + 69.0F; }

// B weighting's response (1 at 1 kHz), squared to weigh energies.
float b_weight(double f) {
  // At f = 0 the numerator vanishes, so the constant part of a signal carries no weight.
  const double f2 = f * f;
  const double r = 148693632.0 * f2 * f / ((f2 + 424.36) * std::sqrt(f2 + 25122.25) * (f2 + 148693632.0));
  const double scaled = r / 0.98065656;
  return static_cast<float>(scaled * scaled);
}

// Nine half-open bands, so 60 Hz belongs to band 1 and not to band 0. Below 30 Hz and from 16000
// Hz up the result is -1, which long_frame takes as no band.
int band_of(double f) {
  static constexpr std::array<double, 10> edges{30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
  if (f < edges[0] || f >= edges[9]) return -1;
  for (int b = 0; b < 9; ++b)
    if (f < edges[static_cast<std::size_t>(b) + 1]) return b;
  return -1;
}

}  // namespace

// Cuts the stream into blocks of length_ samples, whatever the size of the pieces that arrive.
// length_ must be above zero or xs would never shrink; Settings::for_rate gives at least 10.
void LoudBlocks::push(std::span<const float> xs) {
  while (!xs.empty()) {
    if (current_.empty()) current_.reserve(length_);
    const std::size_t take = std::min(length_ - current_.size(), xs.size());
    for (float x : xs.first(take)) {
      current_.push_back(x);
      const float squared = x * x;
      sum_ += static_cast<double>(squared);
    }
    xs = xs.subspan(take);
    if (current_.size() >= length_) flush();
  }
}

void LoudBlocks::flush() {
  if (current_.empty()) return;
  const double rms = std::sqrt(sum_ / static_cast<double>(current_.size()));
  std::vector<float> samples = std::move(current_);
  // A moved-from vector has no guaranteed content, so it is reset before push asks whether it is
  // empty.
  current_ = {};
  sum_ = 0;
  // Three blocks at most are held, which bounds the memory for a file of any length. Once full, a
  // new block must be strictly louder than the quietest to take its slot, so held_ is not in time
  // order and a tie keeps the earlier block.
  if (held_.size() < 3) {
    held_.push_back({rms, std::move(samples)});
    return;
  }
  std::size_t quietest = 0;
  for (std::size_t i = 1; i < held_.size(); ++i)
    if (before(held_[i].rms, held_[quietest].rms)) quietest = i;
  if (rms > held_[quietest].rms) held_[quietest] = {rms, std::move(samples)};
}

std::vector<LoudBlock> LoudBlocks::finish() && {
  // An unfinished last block competes if it has at least a quarter of the full length. A stream
  // too short to fill one block still gets its samples held, however few they are.
  if (current_.size() >= length_ / 4 || held_.empty()) flush();
  std::vector<LoudBlock> out;
  double loudest = 0;
  for (const auto& h : held_)
    if (h.rms > loudest) loudest = h.rms;
  if (!(loudest > 0)) return out;
  // Blocks more than about 12 dB under the loudest are dropped: with RMS values 0.2, 0.1 and 0.04
  // the limit is 0.05 and the third goes. Digital silence has already returned an empty list.
  for (auto& h : held_)
    if (h.rms >= 0.25 * loudest) out.push_back({static_cast<float>(h.rms), std::move(h.samples)});
  return out;
}

Settings Settings::for_rate(std::uint32_t sample_rate) {
  Settings s;
  s.rate = sample_rate == 0 ? 1 : sample_rate;
  const auto f = static_cast<float>(s.rate);
  // At 44100 Hz 0.085 s is 3748 samples, which rounds up to 4096; the long frame is never shorter
  // than its target.
  s.long_length =
      std::max<std::size_t>(next_power_of_two(std::max<std::size_t>(to_count(0.085F * f), 1)), 1024);
  const std::size_t d = std::max<std::size_t>(to_count(0.023F * f), 64);
  const std::size_t p = next_power_of_two(d);
  // Nearest power of two, unlike the long frame. At 48000 Hz d is 1104 and p is 2048; that is 944
  // too long while 1024 is 80 too short, so 1024 is taken.
  s.short_length = std::max<std::size_t>(p - d <= d - p / 2 ? p : p / 2, 256);
  // One step is about 10 ms at usual rates. Later code relies on this when it counts steps as
  // hundredths of a second.
  s.step = std::max<std::size_t>(static_cast<std::size_t>(numbers::round_half_away(f / 100.0F)), 1);
  s.lag_min = std::max<std::size_t>(to_count(f / 1000.0F), 2);
  // Lags span pitches from about 1000 Hz down to 38 Hz, 44 to 1160 samples at 44100 Hz. The pitch
  // search also reads lag_max + 1, so the limit of long_length - 3 keeps it inside the
  // correlation, and lag_max never drops below lag_min.
  s.lag_max = std::max(std::min(to_count(f / 38.0F), s.long_length - 3), s.lag_min);
  const float bin_hz = f / static_cast<float>(s.long_length);
  s.flat_high = std::min(to_count(10000.0F / bin_hz), s.long_length / 2);
  // Capping flat_low at flat_high leaves at least one bin for the flatness measure at very low
  // rates too.
  s.flat_low = std::min(std::max<std::size_t>(to_count(std::ceil(60.0F / bin_hz)), 1), s.flat_high);
  s.block_length = 10 * static_cast<std::size_t>(s.rate);
  return s;
}

// The settings are worked out once more for loud_, because m_.settings is not filled until the
// body runs.
Analyser::Analyser(std::uint32_t sample_rate) : loud_(Settings::for_rate(sample_rate).block_length) {
  auto& s = m_.settings;
  s = Settings::for_rate(sample_rate);
  const std::size_t n = s.long_length;
  const std::size_t m = s.short_length;
  // The transform is twice the frame length so that the autocorrelation taken from it is linear;
  // at length n the end of a frame would wrap round onto its start.
  double_plan_ = fft::fft_plan_cache(2 * n, false);
  double_inverse_ = fft::fft_plan_cache(2 * n, true);
  short_plan_ = fft::fft_plan_cache(m, false);
  long_ring_.assign(n, 0.0F);
  double_buffer_.assign(2 * n, {});
  correlation_.assign(n, 0.0F);
  difference_.assign(s.lag_max + 2, 0.0F);

  const auto hann = [](std::size_t length) {
    std::vector<float> w(length);
    for (std::size_t i = 0; i < length; ++i)
      w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                     static_cast<double>(length - 1)));
    return w;
  };
  long_window_ = hann(n);
  short_window_ = hann(m);

  // The window's own autocorrelation, by the same transform the frames use.
  for (std::size_t i = 0; i < 2 * n; ++i) double_buffer_[i] = {i < n ? long_window_[i] : 0.0F, 0.0F};
  double_plan_->execute(double_buffer_.data());
  for (auto& v : double_buffer_) v = {std::norm(v), 0.0F};
  double_inverse_->execute(double_buffer_.data());
  window_correlation_.resize(n);
  for (std::size_t t = 0; t < n; ++t) window_correlation_[t] = double_buffer_[t].real();
  // The window's correlation runs towards zero at the longest lags. The floor keeps the later
  // division from blowing up there, or from dividing by a tiny negative rounding error.
  const float floor = std::max(window_correlation_[0], 1e-12F) * 1e-9F;
  for (auto& v : window_correlation_) v = std::max(v, floor);

  const float bin_hz = static_cast<float>(s.rate) / static_cast<float>(n);
  weights_.resize(n / 2 + 1);
  band_of_bin_.resize(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const float f = static_cast<float>(k) * bin_hz;
    weights_[k] = b_weight(f);
    band_of_bin_[k] = static_cast<std::int8_t>(band_of(f));
  }

  short_ring_.assign(m, 0.0F);
  short_due_ = m;
  short_buffer_.assign(m, {});
  previous_.assign(m / 2 + 1, 0.0F);
  current_.assign(m / 2 + 1, 0.0F);
}

// Samples left over after the last whole frame of c channels are dropped, so callers should pass
// whole frames. Values that are not finite become 0 here, before they can spoil the running sums.
void Analyser::push_interleaved(std::span<const float> samples, std::size_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  const float scale = 1.0F / static_cast<float>(c);
  const std::size_t frames = samples.size() / c;
  const auto clean = [](float v) { return std::isfinite(v) ? v : 0.0F; };
  mono_.resize(frames);
  // Mid and side energies are gathered for two channels only; for other layouts both sums gain
  // nothing and describe leaves the width untouched. A signal in the left channel alone gives
  // equal mid and side, thus a width of 1.
  if (c == 2) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float l = clean(samples[2 * i]);
      const float r = clean(samples[2 * i + 1]);
      const float mid = (l + r) * 0.5F;
      const float side = (l - r) * 0.5F;
      const float mid2 = mid * mid;
      const float side2 = side * side;
      m_.mid += static_cast<double>(mid2);
      m_.side += static_cast<double>(side2);
      mono_[i] = (l + r) * scale;
    }
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0.0F;
      for (std::size_t k = 0; k < c; ++k) sum += clean(samples[i * c + k]);
      mono_[i] = sum * scale;
    }
  }
  push_mono(mono_);
}

void Analyser::push_mono(std::span<const float> xs) {
  // The loud blocks see the whole stream, while the two loops below stop at their own limits. They
  // are separate so that a full envelope does not end the collection of long frames.
  loud_.push(xs);
  const auto& s = m_.settings;
  // The level envelope and the short frames, until the envelope is full.
  for (float x : xs) {
    if (m_.levels.size() >= kMaxLevels) break;
    const float squared = x * x;
    level_sum_ += static_cast<double>(squared);
    if (++level_count_ == s.step) {
      // The small offset keeps digital silence off log10(0): it comes out at -100 dB, well under
      // the lowest gate in gate_levels.
      m_.levels.push_back(static_cast<float>(level_sum_ / static_cast<double>(level_count_)) + 1e-10F);
      level_sum_ = 0;
      level_count_ = 0;
    }
    short_ring_[short_at_] = x;
    if (++short_at_ == s.short_length) short_at_ = 0;
    // Due once the ring first fills, then every level step.
    if (--short_due_ == 0) {
      short_due_ = s.step;
      short_frame();
    }
  }
  // The long frames, until enough are kept.
  for (float x : xs) {
    if (m_.frames.size() >= kMaxFrames) break;
    long_ring_[long_at_] = x;
    if (++long_at_ == s.long_length) long_at_ = 0;
    ++long_total_;
    ++since_frame_;
    // The first long frame falls on the sample that fills the ring; later ones follow half a frame
    // apart, a spacing transient_sounds uses to find the frame for a given step.
    if (long_total_ >= s.long_length && (long_total_ == s.long_length || since_frame_ >= s.long_length / 2)) {
      since_frame_ = 0;
      long_frame();
    }
  }
}

// Measures how much the compressed spectrum has risen since the previous short frame. Each bin is
// set against the largest of five earlier bins around it, so a partial that drifts by up to two
// bins does not count as an onset: with 1, 3 and 2 before, a value of 2.5 in the middle adds
// nothing.
void Analyser::short_frame() {
  const std::size_t m = m_.settings.short_length;
  // Oldest sample first: the ring from the next write position on, then from its start.
  for (std::size_t i = 0, at = short_at_; i < m; ++i) {
    short_buffer_[i] = {short_ring_[at] * short_window_[i], 0.0F};
    if (++at == m) at = 0;
  }
  short_plan_->execute(short_buffer_.data());
  const std::size_t bins = m / 2 + 1;
  for (std::size_t k = 0; k < bins; ++k)
    current_[k] = std::log(1.0F + 100.0F * std::sqrt(std::norm(short_buffer_[k])));
  if (have_previous_) {
    double flux = 0;
    for (std::size_t k = 0; k < bins; ++k) {
      float top = -std::numeric_limits<float>::infinity();
      for (std::size_t j = k >= 2 ? k - 2 : 0; j <= std::min(k + 2, bins - 1); ++j)
        if (previous_[j] > top) top = previous_[j];
      const float rise = current_[k] - top;
      if (rise > 0.0F) flux += static_cast<double>(rise);
    }
    // The first frame has nothing to compare with and stores no value, so resize fills the gap in
    // front with zeros. onset_shift() places the value on the same step index as the levels, which
    // is_transient reads side by side.
    const std::size_t at = m_.settings.onset_shift() + short_frames_;
    if (m_.onsets.size() <= at) m_.onsets.resize(at + 1, 0.0F);
    m_.onsets[at] = static_cast<float>(flux);
  }
  // Swapping avoids a copy; the old values left in current_ are overwritten in full by the next
  // frame.
  std::swap(previous_, current_);
  have_previous_ = true;
  ++short_frames_;
}

// Measures one long frame in two stages: first energy, weighted bands and flatness from the power
// spectrum, then pitch from the autocorrelation, which comes from transforming that power back.
void Analyser::long_frame() {
  const auto& s = m_.settings;
  const std::size_t n = s.long_length;
  for (std::size_t i = 0, at = long_at_; i < n; ++i) {
    double_buffer_[i] = {long_ring_[at] * long_window_[i], 0.0F};
    if (++at == n) at = 0;
  }
  // The buffer still holds the previous frame's inverse transform, so its upper half must be
  // cleared each time for the padding to be zeros.
  std::fill(double_buffer_.begin() + static_cast<std::ptrdiff_t>(n), double_buffer_.end(),
            std::complex<float>{});
  // One transform serves both: the N-point spectrum of the frame is every second bin of the
  // 2N-point spectrum of the frame followed by zeros.
  double_plan_->execute(double_buffer_.data());

  Frame frame;
  double energy = 0;
  std::array<double, 9> bands{};
  double log_sum = 0;
  double lin_sum = 0;
  std::size_t counted = 0;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const float p = std::norm(double_buffer_[2 * k]);
    energy += static_cast<double>(p);
    if (band_of_bin_[k] >= 0)
      bands[static_cast<std::size_t>(band_of_bin_[k])] += static_cast<double>(weights_[k] * p);
    if (k >= s.flat_low && k <= s.flat_high) {
      log_sum += std::log(static_cast<double>(p) + 1e-12);
      lin_sum += static_cast<double>(p) + 1e-12;
      ++counted;
    }
  }
  frame.energy = static_cast<float>(energy);
  for (std::size_t b = 0; b < 9; ++b) frame.bands[b] = static_cast<float>(bands[b]);
  if (counted > 0) {
    const auto c = static_cast<double>(counted);
    // Geometric mean over arithmetic mean of the power: 1 when all counted bins are equal, near 0
    // when a few dominate. The 1e-12 added to both sums makes an all-zero frame come out flat
    // instead of as 0 / 0.
    frame.flatness = static_cast<float>(std::exp(log_sum / c) / (lin_sum / c));
  }

  // Replaces the spectrum in place, so whatever needs the spectrum has to be read before this
  // point.
  for (auto& v : double_buffer_) v = {std::norm(v), 0.0F};
  double_inverse_->execute(double_buffer_.data());
  for (std::size_t t = 0; t < n; ++t) correlation_[t] = double_buffer_[t].real();

  const float rho0 = correlation_[0] / window_correlation_[0];
  // A frame with practically no energy skips the pitch search and keeps the initial clarity and
  // pitch of Frame.
  if (rho0 > 1e-12F) {
    const std::size_t top = s.lag_max + 1;
    float running = 0.0F;
    // The sum starts at lag 1 although the search starts at lag_min, because each difference is
    // divided by the mean of all differences up to its lag. A difference of 0.1 against a mean of
    // 0.5 becomes 0.2; a signal that never differs from itself is set to 1, meaning no pitch.
    for (std::size_t t = 1; t <= top; ++t) {
      const float rho = (correlation_[t] / window_correlation_[t]) / rho0;
      const float d = 2.0F * (1.0F - rho);
      running += d;
      difference_[t] = running > 1e-12F ? d * static_cast<float>(t) / running : 1.0F;
    }
    std::optional<std::size_t> chosen;
    // The first lag under the threshold wins, not the deepest. Multiples of the period dip as
    // well, and taking the lowest dip could report a pitch an octave or more too low.
    for (std::size_t t = s.lag_min; t <= top; ++t) {
      if (difference_[t] < 0.2F) {
        chosen = t;
        break;
      }
    }
    if (!chosen) {
      std::size_t best = s.lag_min;
      for (std::size_t t = s.lag_min + 1; t <= top; ++t)
        if (before(difference_[t], difference_[best])) best = t;
      chosen = best;
    }
    std::size_t tau = *chosen;
    while (tau + 1 <= top && difference_[tau + 1] < difference_[tau]) ++tau;
    float delta = 0.0F;
    // At lag_max + 1 there is no right neighbour in difference_, so the lag stays whole. Otherwise
    // a parabola refines it: neighbours 0.14 and 0.06 around 0 give 0.5 * 0.08 / 0.2 = 0.2, and a
    // lag of 100 at 44100 Hz reads as 44100 / 100.2, about 440.1 Hz.
    if (tau >= 2 && tau <= s.lag_max) {
      const float a = difference_[tau - 1];
      const float b = difference_[tau];
      const float c = difference_[tau + 1];
      const float p = a - 2.0F * b + c;
      if (std::abs(p) > 1e-9F) delta = std::clamp(0.5F * (a - c) / p, -0.5F, 0.5F);
    }
    // The normalised difference can exceed 1, which would make the clarity negative without the
    // lower limit.
    frame.clarity = std::max(0.0F, 1.0F - difference_[tau]);
    frame.pitch_hz = static_cast<float>(s.rate) / (static_cast<float>(tau) + delta);
  }
  m_.frames.push_back(frame);
}

// Consumes the analyser. An unfinished level step or long frame is not flushed, so a stream
// shorter than one long frame yields no frames, and describe then fills in little beyond width and
// loud blocks.
Descriptors Analyser::finish() && {
  auto blocks = std::move(loud_).finish();
  return describe(m_, std::move(blocks));
}

namespace {

// The frames that clear both floors of the frame gate, and the loudest frame's energy.
struct ActiveFrames {
  // These point into Measurements::frames, so they hold only while that list lives and is not
  // resized.
  std::vector<const Frame*> frames;
  float loudest = 0;
};

// No frames at all for silence: nothing is measured without a frame that clears both the floor
// 45 dB below the loudest frame and the one for the frame length.
ActiveFrames gate_frames(const Measurements& m) {
  ActiveFrames out;
  for (const auto& f : m.frames)
    if (f.energy > out.loudest) out.loudest = f.energy;
  if (m.frames.empty() || out.loudest <= 1e-9F) return out;
  const auto quarter = static_cast<float>(m.settings.long_length / 4);
  // The absolute floor grows with the square of the frame length, as it is compared with summed
  // power: a frame of 4096 gives 1024 * 1024 * 1e-7, about 0.105.
  const float absolute = quarter * quarter * 1e-7F;
  const float relative = out.loudest * 3.1622778e-5F;
  for (const auto& f : m.frames)
    if (f.energy > relative && f.energy > absolute) out.frames.push_back(&f);
  return out;
}

// The mean share of each band over the loud frames (within 30 dB of the loudest).
std::array<float, 9> band_shares(const ActiveFrames& active) {
  std::size_t loud = 0;
  std::array<double, 9> shares{};
  for (const Frame* f : active.frames) {
    if (!(f->energy > active.loudest * 0.001F)) continue;
    ++loud;
    float total = 1e-12F;
    for (float b : f->bands) total += b;
    // Each frame is turned into shares before averaging, so a loud frame weighs no more than a
    // softer one that passed the test above.
    for (std::size_t b = 0; b < 9; ++b) shares[b] += static_cast<double>(f->bands[b] / total);
  }
  std::array<float, 9> out{};
  for (std::size_t b = 0; b < 9; ++b)
    out[b] = static_cast<float>(shares[b] / static_cast<double>(std::max<std::size_t>(loud, 1)));
  return out;
}

float median_flatness(const std::vector<const Frame*>& active) {
  std::vector<float> flat;
  for (const Frame* f : active) flat.push_back(f->flatness);
  sort_total(flat);
  return median_sorted(flat);
}

// Voicing, the voiced frames' pitch and how it moves from one voiced frame to the next.
void describe_pitch(const std::vector<const Frame*>& active, Descriptors& d) {
  const auto voiced = [](const Frame* f) { return f->clarity > 0.75F; };
  std::vector<float> pitches;
  for (const Frame* f : active)
    if (voiced(f)) pitches.push_back(midi_of(f->pitch_hz));
  // The caller must pass at least one active frame, as their count is the divisor; describe
  // returns earlier when there are none.
  d.voiced = static_cast<float>(pitches.size()) / static_cast<float>(active.size());
  sort_total(pitches);
  d.pitch_median = median_sorted(pitches);
  if (pitches.size() >= 5)
    d.pitch_range = percentile_sorted(pitches, 90.0F) - percentile_sorted(pitches, 10.0F);
  std::size_t steps = 0;
  std::size_t steady = 0;
  std::size_t glide = 0;
  std::size_t jump = 0;
  // Neighbours here are neighbours in the gated list, so a step can bridge quiet frames that were
  // left out. From 440 to 441 Hz is about 0.04 semitone and steady; from 440 to 450 Hz is about
  // 0.39 and a glide.
  for (std::size_t i = 1; i < active.size(); ++i) {
    if (!voiced(active[i - 1]) || !voiced(active[i])) continue;
    const float step = std::abs(midi_of(active[i]->pitch_hz) - midi_of(active[i - 1]->pitch_hz));
    ++steps;
    if (step < 0.08F) {
      ++steady;
    } else if (step < 1.0F) {
      ++glide;
    } else {
      ++jump;
    }
  }
  const auto per_step = static_cast<float>(std::max<std::size_t>(steps, 1));
  d.pitch_steady = static_cast<float>(steady) / per_step;
  d.pitch_glide = static_cast<float>(glide) / per_step;
  d.pitch_jump = static_cast<float>(jump) / per_step;
}

// The 10 ms steps in dB and which of them are active: above a gate 45 dB below the loudest step,
// never below -70 dB.
struct LevelGate {
  std::vector<float> level;  // dB
  std::vector<bool> on;
  std::optional<std::size_t> first;  // the first active step
  std::size_t last_on = 0;
  std::size_t active_steps = 0;

  // Seconds from the first active step to the last, both included; 0 with none.
  [[nodiscard]] float span() const {
    return first ? static_cast<float>(last_on - *first + 1) / 100.0F : 0.0F;
  }
};

LevelGate gate_levels(const std::vector<float>& mean_squares) {
  LevelGate g;
  const std::size_t steps = mean_squares.size();
  g.level.resize(steps);
  float top = std::numeric_limits<float>::lowest();
  for (std::size_t i = 0; i < steps; ++i) {
    g.level[i] = 10.0F * std::log10(mean_squares[i]);
    if (g.level[i] > top) top = g.level[i];
  }
  // A loudest step of -10 dB puts the gate at -55 dB; one of -40 dB would put it at -85, so -70
  // applies. Silence at -100 dB therefore has no active step, and first stays empty.
  const float gate = std::max(top - 45.0F, -70.0F);
  g.on.resize(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    g.on[i] = g.level[i] > gate;
    if (!g.on[i]) continue;
    if (!g.first) g.first = i;
    g.last_on = i;
    ++g.active_steps;
  }
  return g;
}

// 8 % of the 99th percentile of the onset values at active steps (of all of them when no step
// with an onset value is active).
float onset_threshold(const std::vector<float>& onsets, const LevelGate& g) {
  std::vector<float> reference;
  // The two lists can differ in length, so the walk stops at the shorter one.
  for (std::size_t i = 0; i < std::min(onsets.size(), g.level.size()); ++i)
    if (g.on[i]) reference.push_back(onsets[i]);
  if (reference.empty()) reference = onsets;
  sort_total(reference);
  return 0.08F * percentile_sorted(reference, 99.0F);
}

// Whether onset value `i` (3 ≤ i, i + 4 ≤ its count) is a transient apart from its spacing from
// the one before: near an active step, above the threshold, the peak of its ±30 ms, with the level
// rising at least 1.5 dB across it where that can be measured, and clear of the median of its
// ±0.5 s.
bool is_transient(const std::vector<float>& o, std::size_t i, const LevelGate& g, float theta) {
  const std::size_t steps = g.level.size();
  bool near_active = false;
  for (std::size_t j = i >= 2 ? i - 2 : 0; j < std::min(i + 4, steps); ++j)
    near_active = near_active || g.on[j];
  if (!near_active) return false;
  if (!(o[i] > theta)) return false;
  // Equal neighbours pass, so two steps of a flat top may both qualify; the minimum spacing in
  // find_transients then keeps the earlier.
  for (std::size_t j = i - 3; j <= i + 3; ++j)
    if (o[j] > o[i]) return false;
  const std::size_t pre_from = i >= 8 ? i - 8 : 0;
  const std::size_t pre_to = i >= 2 ? i - 2 : 0;  // exclusive
  const std::size_t post_from = pre_to;
  const std::size_t post_to = std::min(i + 5, steps);
  // Compares the lowest level of steps i - 8 to i - 3 with the highest of i - 2 to i + 4. Where
  // the level list ends too early for either range, the test is skipped and not failed.
  if (pre_from < std::min(pre_to, steps) && post_from < post_to) {
    float pre = std::numeric_limits<float>::infinity();
    for (std::size_t j = pre_from; j < std::min(pre_to, steps); ++j)
      if (g.level[j] < pre) pre = g.level[j];
    float post = -std::numeric_limits<float>::infinity();
    for (std::size_t j = post_from; j < post_to; ++j)
      if (g.level[j] > post) post = g.level[j];
    if (!(post - pre >= 1.5F)) return false;
  }
  std::vector<float> around(o.begin() + static_cast<std::ptrdiff_t>(i >= 50 ? i - 50 : 0),
                            o.begin() + static_cast<std::ptrdiff_t>(std::min(i + 50, o.size())));
  sort_total(around);
  // With theta = 2 and a local median of 10 the value must exceed 15, so a dense, busy passage
  // demands stronger onsets than a sparse one.
  return o[i] > 1.3F * median_sorted(around) + theta;
}

// The steps of the transients on the onset-strength list, at least 50 ms apart.
std::vector<std::size_t> find_transients(const std::vector<float>& onsets, const LevelGate& g) {
  std::vector<std::size_t> out;
  if (onsets.empty()) return out;
  const float theta = onset_threshold(onsets, g);
  // A threshold of zero means the reference onsets are practically all zero, so there is nothing
  // to pick from.
  if (onsets.size() < 8 || !(theta > 0.0F)) return out;
  std::ptrdiff_t last = -100;
  for (std::size_t i = 3; i + 4 <= onsets.size(); ++i) {
    // Works from left to right and the first hit wins: a stronger candidate less than five steps
    // after an accepted one is passed over. Starting last at -100 lets the earliest candidate
    // through.
    if (static_cast<std::ptrdiff_t>(i) - last < 5) continue;
    if (!is_transient(onsets, i, g, theta)) continue;
    out.push_back(i);
    last = static_cast<std::ptrdiff_t>(i);
  }
  return out;
}

// Each transient's timbre (log band shares of the three long frames from the one that holds it)
// and pitch (the median of the clear frames among the four after).
struct TransientSounds {
  std::vector<std::array<float, 9>> timbres;
  std::vector<float> pitches;
};

TransientSounds transient_sounds(const Measurements& m, const std::vector<std::size_t>& transients) {
  TransientSounds out;
  const auto& frames = m.frames;
  const std::size_t h = m.settings.step;
  const std::size_t half = m.settings.long_length / 2;
  const std::size_t n = frames.size();
  for (std::size_t i : transients) {
    // Converts a step to samples and then to a long-frame index. At 44100 Hz step 100 is sample
    // 44100, and 44100 / 2048 gives frame 21, which starts at sample 43008.
    const std::size_t f = i * h / half;
    const std::size_t from = std::min(f, n);
    const std::size_t to = std::min(f + 3, n);
    // A transient past the last kept frame adds nothing, and one without a clear pitch adds a
    // timbre alone. The two lists can therefore be shorter than the transient list and do not line
    // up by index.
    if (from >= to) continue;
    std::array<double, 9> sum{};
    for (std::size_t k = from; k < to; ++k)
      for (std::size_t b = 0; b < 9; ++b) sum[b] += static_cast<double>(frames[k].bands[b]);
    double total = 1e-12;
    for (double v : sum) total += v;
    std::array<float, 9> timbre{};
    // The added 1e-4 stops an empty band at -4, so near-silent bands cannot dominate the spread
    // with huge negative logarithms.
    for (std::size_t b = 0; b < 9; ++b) timbre[b] = static_cast<float>(std::log10(sum[b] / total + 1e-4));
    out.timbres.push_back(timbre);
    std::vector<float> ps;
    for (std::size_t k = std::min(f + 1, n); k < std::min(f + 5, n); ++k)
      if (frames[k].clarity > 0.7F && frames[k].pitch_hz > 0.0F) ps.push_back(midi_of(frames[k].pitch_hz));
    if (!ps.empty()) {
      sort_total(ps);
      out.pitches.push_back(median_sorted(ps));
    }
  }
  return out;
}

// 1 − the largest share of pitches within a semitone of one of them; 0 below four pitches.
float pitch_spread(const std::vector<float>& pitches) {
  if (pitches.size() < 4) return 0.0F;
  std::size_t most = 0;
  // Each pitch is tried as the centre and counts itself. For 60, 60.5, 61 and 67 the centre 60.5
  // covers three of four, so the spread is 0.25.
  for (float p : pitches) {
    std::size_t near = 0;
    for (float q : pitches)
      if (std::abs(q - p) <= 1.0F) ++near;
    most = std::max(most, near);
  }
  return 1.0F - static_cast<float>(most) / static_cast<float>(pitches.size());
}

// The mean over the bands of the timbres' standard deviation; 0 below four timbres.
float timbre_spread(const std::vector<std::array<float, 9>>& timbres) {
  if (timbres.size() < 4) return 0.0F;
  const auto count = static_cast<double>(timbres.size());
  double spread = 0;
  for (std::size_t b = 0; b < 9; ++b) {
    double mean = 0;
    for (const auto& t : timbres) mean += static_cast<double>(t[b]);
    mean /= count;
    double var = 0;
    for (const auto& t : timbres)
      var += (static_cast<double>(t[b]) - mean) * (static_cast<double>(t[b]) - mean);
    spread += std::sqrt(var / count);
  }
  return static_cast<float>(spread / 9.0);
}

// The median over the transients of the peak of their first 80 ms over the level 200–230 ms
// after, at most 40 dB; a transient too near the end has none.
float median_punch(const std::vector<std::size_t>& transients, const LevelGate& g) {
  std::vector<float> punches;
  for (std::size_t i : transients) {
    // This also skips transients whose step lies beyond the level list, which the onset list can
    // outrun.
    if (i + 23 >= g.level.size()) continue;
    float peak = -std::numeric_limits<float>::infinity();
    for (std::size_t j = i; j <= i + 7; ++j)
      if (g.level[j] > peak) peak = g.level[j];
    const float tail = (g.level[i + 20] + g.level[i + 21] + g.level[i + 22]) / 3.0F;
    punches.push_back(std::min(peak - tail, 40.0F));
  }
  sort_total(punches);
  return median_sorted(punches);
}

// Starts after at least 250 ms of quiet inside the active span, per minute of it (at least one).
float entries_per_minute(const LevelGate& g) {
  if (!g.first) return 0.0F;
  std::size_t entries = 0;
  std::size_t quiet = 0;
  // Starting at the first active step leaves out the silence before the music, so the opening
  // itself is not an entry. Two later entries in an active span of 30 s give 4 per minute.
  for (std::size_t i = *g.first; i <= g.last_on; ++i) {
    if (g.on[i]) {
      if (quiet >= 25) ++entries;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return static_cast<float>(entries) / std::max(g.span(), 1.0F) * 60.0F;
}

// The 97th percentile of the active levels over their median (by index, no interpolation).
float dynamics(const LevelGate& g) {
  if (g.active_steps == 0) return 0.0F;
  std::vector<float> v;
  for (std::size_t i = 0; i < g.level.size(); ++i)
    if (g.on[i]) v.push_back(g.level[i]);
  sort_total(v);
  const std::size_t k = v.size() - 1;
  // With 100 active steps k is 99, so this is the value at index 96 minus the one at index 49. The
  // check on active_steps above keeps k from wrapping on an empty list.
  return v[static_cast<std::size_t>(static_cast<double>(k) * 0.97)] - v[k / 2];
}

}  // namespace

Descriptors describe(const Measurements& m, std::vector<LoudBlock> loud_blocks) {
  Descriptors d;
  // Width and loud blocks are set before the gate, so they are filled in even when no frame is
  // active and the other descriptors keep their initial values.
  if (m.mid + m.side > 1e-9) d.width = static_cast<float>(std::min(m.side / (m.mid + 1e-12), 1.0));
  d.loud_blocks = std::move(loud_blocks);

  const ActiveFrames active = gate_frames(m);
  if (active.frames.empty()) return d;
  d.band_shares = band_shares(active);
  d.flatness = median_flatness(active.frames);
  describe_pitch(active.frames, d);

  const LevelGate levels = gate_levels(m.levels);
  const std::vector<std::size_t> transients = find_transients(m.onsets, levels);
  d.transients = transients.size();
  // Very short spans count as half a second, so a single click does not turn into an enormous
  // rate.
  d.transient_rate = static_cast<float>(transients.size()) / std::max(levels.span(), 0.5F);
  const TransientSounds sounds = transient_sounds(m, transients);
  d.transient_pitch_spread = pitch_spread(sounds.pitches);
  d.transient_timbre_spread = timbre_spread(sounds.timbres);
  d.punch_db = median_punch(transients, levels);
  d.entries_per_minute = entries_per_minute(levels);
  // The share is taken over all level steps, including silence before and after the active span.
  d.active = static_cast<float>(levels.active_steps) /
             static_cast<float>(std::max<std::size_t>(levels.level.size(), 1));
  d.dynamics_db = dynamics(levels);
  return d;
}

}  // namespace quor_core::analysis
