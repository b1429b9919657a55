/*
 * Turns a stream of mono samples into pitch strengths on a grid of tenths of a semitone, then
 * folds that grid into pitch-class profiles. push fills a ring and hands overlapping frames to
 * take_frame, which windows and transforms them and queues their magnitudes. process_frame runs
 * four frames behind, because its median over time looks both ways; finish works off that backlog,
 * closes the last block and gives the result away, so it has to be the last call. Tuning and band
 * profiles are then worked out from the finished result, with the band cuts taken from the key
 * model.
 */
#include "quor-core/analysis/chroma.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "quor-core/analysis/key_model.hpp"

namespace quor_core::chroma {
namespace {

constexpr float kLowestHz = 55.0F;
constexpr float kHighestHz = 5000.0F;
constexpr std::size_t kBandMargin = 9;
constexpr std::size_t kTimeReach = 4;  // frames on each side of the time median
constexpr std::size_t kFreqReach = 8;  // bins on each side of the frequency median
constexpr std::size_t kQueueKeep = 10;

// The value at index n/2 of `values` sorted ascending (the upper middle for an even count).
// Magnitudes are finite and never negative here (`push` zeroes samples that are not finite), so
// the plain order of floats is their total order. Reorders `values`.
float median(std::span<float> values) {
  if (values.size() == 9) {
    // The full time window, by a fixed network of 19 exchanges (the same middle value).
    float* p = values.data();
    const auto order = [p](int a, int b) {
      if (p[a] > p[b]) std::swap(p[a], p[b]);
    };
    order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7), order(1, 2);
    order(4, 5), order(7, 8), order(0, 3), order(5, 8), order(4, 7), order(3, 6), order(1, 4);
    order(2, 5), order(4, 7), order(4, 2), order(6, 4), order(4, 2);
    return p[4];
  }
  // Shorter windows occur at both ends of the stream: frame 0 sees itself and up to four later
  // frames. The span must hold at least one value, since the middle one is read without a check.
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// The power of two nearest to 0.35 s of samples, at least 256, with a tie going up. At 16000 Hz m
// is 5600 and o stops at 8192; that is 2592 too long while 4096 is 1504 too short, so 4096 wins.
std::size_t frame_length_for(float rate) {
  auto m = static_cast<std::size_t>(0.35F * rate);
  if (m <= 256) m = 256;
  std::size_t o = 1;
  while (o < m) o *= 2;
  return o - m <= m - o / 2 ? o : o / 2;
}

}  // namespace

ChromaAccumulator::ChromaAccumulator(std::uint32_t sample_rate)
    : rate_(sample_rate == 0 ? 1.0F : static_cast<float>(sample_rate)),
      n_(frame_length_for(rate_)),
      hop_(n_ / 2),
      ring_(n_, 0.0F),
      window_(n_),
      plan_(fft::fft_plan_cache(n_, false)),
      buffer_(n_),
      reading_(std::make_unique<Reading>()) {
  bin_width_ = rate_ / static_cast<float>(n_);
  const std::size_t half = n_ / 2;
  // The clamps hold the range within the spectrum even when the rate is too low to reach these
  // frequencies. At 44100 Hz a bin is about 2.69 Hz wide, which gives lo = 20 and hi = 1858.
  const auto hi = std::min(static_cast<std::size_t>(std::ceil(kHighestHz / bin_width_)), half - 1);
  const auto lo = std::max(static_cast<std::size_t>(std::floor(kLowestHz / bin_width_)), std::size_t{1});
  const std::size_t low = std::min(lo, hi);
  // The margin is one more than kFreqReach, so the neighbours of the outermost peaks still get a
  // full frequency median unless the spectrum itself ends first.
  band_low_ = low > kBandMargin ? low - kBandMargin : 0;
  band_high_ = std::min(hi + kBandMargin, half);
  // The peak test reads one bin on either side, so peaks stay one bin inside the stored band. At
  // very low rates peak_low_ lands above peak_high_ and the peak loop does not run.
  peak_low_ = std::max(static_cast<std::size_t>(std::floor(kLowestHz / bin_width_)), band_low_ + 1);
  peak_high_ = std::min(static_cast<std::size_t>(std::ceil(kHighestHz / bin_width_)), band_high_ - 1);
  block_length_ = std::max<std::size_t>(
      static_cast<std::size_t>(std::round(8.0 * static_cast<double>(rate_) / static_cast<double>(hop_))), 1);
  frame_limit_ = static_cast<std::size_t>(480.0 * static_cast<double>(rate_) / static_cast<double>(hop_));
  // Dividing by n_ rather than n_ - 1 makes the window periodic: two copies half a frame apart, as
  // the hop places them, add up to 1.
  for (std::size_t i = 0; i < n_; ++i)
    window_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_)));
  harmonic_.resize(band_high_ - band_low_ + 1);
}

void ChromaAccumulator::push(float sample) {
  if (frames_computed_ >= frame_limit_) return;
  if (!std::isfinite(sample)) sample = 0.0F;
  ring_[at_] = sample;
  if (++at_ == n_) at_ = 0;
  ++total_;
  ++since_frame_;
  if (total_ < n_) return;
  // The first frame falls on sample n_ exactly; later ones wait for a full hop.
  if (total_ > n_ && since_frame_ < hop_) return;
  since_frame_ = 0;
  take_frame();
}

void ChromaAccumulator::take_frame() {
  // Oldest sample first: the ring from the next write position on, then from its start.
  for (std::size_t i = 0, at = at_; i < n_; ++i) {
    buffer_[i] = {ring_[at] * window_[i], 0.0F};
    if (++at == n_) at = 0;
  }
  plan_->execute(buffer_.data());
  std::vector<float> band(band_high_ - band_low_ + 1);
  for (std::size_t k = band_low_; k <= band_high_; ++k) band[k - band_low_] = std::abs(buffer_[k]);
  ++frames_computed_;
  queue_.push_back(std::move(band));
  while (frames_processed_ + kTimeReach < frames_computed_) process_frame(frames_processed_++);
  // The next frame to process looks back kTimeReach frames, so older spectra can go. queue_front_
  // is the stream index of the first queued spectrum and must move with the pop, as process_frame
  // subtracts it from t.
  while (queue_.size() >= kQueueKeep && queue_front_ + kTimeReach < frames_processed_) {
    queue_.pop_front();
    ++queue_front_;
  }
}

void ChromaAccumulator::process_frame(std::size_t t) {
  const std::vector<float>& current = queue_[t - queue_front_];
  const std::size_t length = current.size();
  const std::size_t first_frame = std::max(t >= kTimeReach ? t - kTimeReach : 0, queue_front_);
  const std::size_t last_frame = std::min(t + kTimeReach, queue_front_ + queue_.size() - 1);

  // Keep the bins that are steadier in time than they are broad in frequency. The frequency
  // median slides along the spectrum on a sorted window: one value leaves and one enters per bin.
  std::array<float, 2 * kTimeReach + 1> column{};
  std::array<const float*, 2 * kTimeReach + 1> rows_of{};
  const std::size_t rows_in_window = last_frame - first_frame + 1;
  for (std::size_t u = first_frame; u <= last_frame; ++u)
    rows_of[u - first_frame] = queue_[u - queue_front_].data();
  std::vector<float>& sorted = scratch_;
  // Seeds the window with bins 0 to 7, so bin 0 completes its reach by adding bin 8. From p = 9
  // on, bin p - 9 leaves, which holds the window at 17 values away from the edges.
  sorted.assign(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(std::min(kFreqReach, length)));
  std::ranges::sort(sorted);
  float hmax = 0.0F;
  for (std::size_t p = 0; p < length; ++p) {
    if (p + kFreqReach < length)
      sorted.insert(std::ranges::upper_bound(sorted, current[p + kFreqReach]), current[p + kFreqReach]);
    if (p > kFreqReach) sorted.erase(std::ranges::lower_bound(sorted, current[p - kFreqReach - 1]));
    const float fm = sorted[sorted.size() / 2];
    for (std::size_t r = 0; r < rows_in_window; ++r) column[r] = rows_of[r][p];
    const float tm = median(std::span(column.data(), rows_in_window));
    harmonic_[p] = tm >= fm ? current[p] : 0.0F;
    hmax = std::max(hmax, harmonic_[p]);
  }

  if (hmax > 1e-9F) {
    for (std::size_t k = peak_low_; k <= peak_high_; ++k) {
      const float a = harmonic_[k - 1 - band_low_];
      const float c = harmonic_[k - band_low_];
      const float d = harmonic_[k + 1 - band_low_];
      // A peak must lie within 60 dB of the strongest kept bin. Strict on the left and loose on
      // the right, the test counts two equal top bins once, at the lower one.
      if (!(c > 0.001F * hmax && c > a && c >= d)) continue;
      const float la = std::log(a + 1e-12F);
      const float lc = std::log(c + 1e-12F);
      const float ld = std::log(d + 1e-12F);
      const float den = la - 2.0F * lc + ld;
      // The vertex of a parabola through the three log magnitudes, in bins from k. A nearly
      // straight line has no usable vertex and stays at the bin centre.
      const float delta = std::abs(den) > 1e-9F ? std::clamp(0.5F * (la - ld) / den, -0.5F, 0.5F) : 0.0F;
      const float f = (static_cast<float>(k) + delta) * bin_width_;
      if (f < kLowestHz || f > kHighestHz) continue;
      double weight = c;
      for (int h = 1; h <= 5; ++h, weight *= 0.75) {
        const float fh = f / static_cast<float>(h);
        // 440 Hz gives 360 for h = 1, 240 for h = 2 and about 169.8 for h = 3, weighted c, 0.75c
        // and 0.5625c. Targets off the grid are dropped: a 5000 Hz peak sits near 781, but its
        // third still lands near 591.
        const double pos = 10.0 * (12.0 * std::log2(static_cast<double>(fh) / 440.0) + 69.0 - 33.0);
        const auto r = static_cast<long>(std::round(pos));
        for (long j = r - 2; j <= r + 2; ++j) {
          if (j < 0 || j >= static_cast<long>(kGrid)) continue;
          const double dist = std::abs(static_cast<double>(j) - pos) / 5.0;
          if (dist >= 1.0) continue;
          // Squared cosine falloff: for a position exactly on a bin, the shares at 0, 1 and 2 bins
          // away are 1, about 0.90 and about 0.65.
          const double g = std::cos(dist * std::numbers::pi / 2.0);
          reading_->salience[static_cast<std::size_t>(j)] += g * g * weight;
          block_[static_cast<std::size_t>(j)] += g * g * weight;
        }
      }
    }
  }

  if (++frames_in_block_ == block_length_) {
    reading_->blocks.push_back(block_);
    block_.fill(0.0);
    frames_in_block_ = 0;
  }
}

Reading ChromaAccumulator::finish() && {
  while (frames_processed_ < frames_computed_) process_frame(frames_processed_++);
  if (2 * frames_in_block_ >= block_length_ && frames_in_block_ > 0) reading_->blocks.push_back(block_);
  // Grid bin 0 is MIDI 33, an A (pitch class 9), so it folds to index 330 % 120 = 90.
  for (std::size_t j = 0; j < kGrid; ++j) reading_->chroma[(330 + j) % 120] += reading_->salience[j];
  Reading out = std::move(*reading_);
  plan_.reset();
  return out;
}

double Reading::tuning_offset() const {
  double x = 0;
  double y = 0;
  for (std::size_t i = 0; i < chroma.size(); ++i) {
    // Tenths wrap round, so they are averaged as angles: 9 tenths sits at 324 degrees, which atan2
    // reads as -36 degrees, or -1 tenth. A plain mean of 9 and 1 would give 5 instead of 0.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i % 10) / 10.0;
    x += chroma[i] * std::cos(angle);
    y += chroma[i] * std::sin(angle);
  }
  if (std::hypot(x, y) <= 1e-12) return 0.0;
  return std::atan2(y, x) / (2.0 * std::numbers::pi) * 10.0;
}

std::vector<float> Reading::bands() const {
  // The member function hides the free function of the same name, hence the qualified call.
  const auto values = chroma::bands(salience, tuning_offset());
  return {values.begin(), values.end()};
}

std::vector<double> bands(std::span<const double> salience, double offset) {
  std::vector<std::size_t> bounds{0};
  if (const KeyModel* model = key_model()) {
    // A cut at MIDI 48 becomes bin 150. Cuts have to ascend, since a bound below the one before it
    // leaves that band empty. Without a model, a single cut at bin 320 makes two bands.
    for (double cut : model->cuts)
      bounds.push_back(static_cast<std::size_t>(std::clamp(std::round((cut - 33.0) * 10.0), 0.0, 660.0)));
  } else {
    bounds.push_back(320);
  }
  bounds.push_back(kGrid);
  const std::size_t count = bounds.size() - 1;
  std::vector<double> out(12 * count, 0.0);
  double total = 0;
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t j = bounds[b]; j < std::min(bounds[b + 1], salience.size()); ++j) {
      // The register band follows the raw bin j; the tuning moves just the pitch class. With
      // offset 3, bin 153 rounds to 15 semitones above MIDI 33, so 48 and pitch class 0.
      double q = std::round((static_cast<double>(j) - offset) / 10.0);
      if (std::isnan(q)) q = 0;
      auto pc = static_cast<long>(std::fmod(q + 33.0, 12.0));
      if (pc < 0) pc += 12;
      out[b * 12 + static_cast<std::size_t>(pc)] += salience[j];
      total += salience[j];
    }
  }
  if (total > 0) {
    for (double& v : out) v /= total;
  } else {
    std::ranges::fill(out, 0.0);
  }
  return out;
}

}  // namespace quor_core::chroma
