/*
 * Measures audio as it streams in and turns the totals into a drawable waveform and statistics.
 * push cuts interleaved samples into buckets of kBucketFrames frames, and close_bucket turns a
 * full bucket into one minimum, one maximum, one level and an entry in a short window for the
 * loudest passage. finish closes the last partial bucket, so it must come after the final push,
 * then hands the stored lists to internal::columns and internal::envelope. Buckets may span calls
 * to push, since their state lives in members.
 */
#include "quor-core/audio/peaks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "quor-core/base/numbers.hpp"

namespace quor_core::peaks {
namespace {

// A sample at or above this magnitude counts towards a clipped run of an integer source.
constexpr float kClipLevel = 0.9999f;
constexpr std::uint32_t kClipRun = 3;
constexpr std::size_t kWindowBuckets = 8;

float round3(float v) { return numbers::round_half_away(v, 3); }

}  // namespace

// Zero channels become one, which keeps the division in push valid. `identical_` starts true for
// stereo alone and can then just be cleared.
PeakAccumulator::PeakAccumulator(std::size_t channels, bool float_samples)
    : channels_(channels == 0 ? 1 : channels),
      float_samples_(float_samples),
      per_channel_(channels_),
      identical_(channels_ == 2) {
  levels_.reserve(256);
}

// Samples after the last whole frame are dropped, not kept for the next call: 5 stereo samples
// count as 2 frames.
void PeakAccumulator::push(std::span<const float> samples) {
  const std::size_t frames = samples.size() / channels_;
  if (frames == 0) return;
  if (float_samples_)
    push_frames<true>(samples.data(), frames);
  else
    push_frames<false>(samples.data(), frames);
}

template <bool FloatSamples>
void PeakAccumulator::push_frames(const float* data, std::size_t count) {
  const std::size_t ch = channels_;
  Channel* chan = per_channel_.data();
  while (count > 0) {
    // One stretch up to the end of the current bucket, with the bucket's state in locals.
    const std::size_t take = std::min(count, kBucketFrames - bucket_frames_);
    float lo = bucket_min_;
    float hi = bucket_max_;
    double squares = bucket_squares_;
    for (std::size_t f = 0; f < take; ++f, data += ch) {
      // The bit patterns are compared as stored, before a non-finite value becomes 0.
      if (ch == 2 && identical_ &&
          std::bit_cast<std::uint32_t>(data[0]) != std::bit_cast<std::uint32_t>(data[1]))
        identical_ = false;
      bool audible = false;
      for (std::size_t c = 0; c < ch; ++c) {
        float s = data[c];
        // A NaN or infinity would spoil the running sums for good, so it counts as silence; it
        // also ends a clipped run.
        if (!std::isfinite(s)) s = 0.0f;
        const float mag = std::fabs(s);
        Channel& k = chan[c];
        k.sum += s;
        squares += static_cast<double>(s) * static_cast<double>(s);
        if (mag > k.peak) k.peak = mag;
        if constexpr (FloatSamples) {
          if (mag > 1.0f) ++float_overs_;
        } else {
          if (mag >= kClipLevel) {
            // Equality counts a run once, when it reaches its third sample, however long it goes
            // on.
            if (++k.run == kClipRun) ++clipped_runs_;
          } else {
            k.run = 0;
          }
        }
        if (s < lo) lo = s;
        if (s > hi) hi = s;
        audible = audible || mag >= kAudible;
      }
      if (audible) {
        // frames_ is still the count before this stretch, so adding f gives the index in the whole
        // stream.
        last_audible_ = frames_ + f;
        if (!first_audible_) first_audible_ = last_audible_;
      }
    }
    frames_ += take;
    count -= take;
    bucket_frames_ += take;
    bucket_min_ = lo;
    bucket_max_ = hi;
    bucket_squares_ = squares;
    if (bucket_frames_ == kBucketFrames) close_bucket();
  }
}

void PeakAccumulator::close_bucket() {
  if (bucket_frames_ == 0) return;
  mins_.push_back(bucket_min_);
  maxs_.push_back(bucket_max_);

  const std::uint64_t samples = static_cast<std::uint64_t>(bucket_frames_) * channels_;
  // Once eight buckets are held, window_head_ marks the oldest, which is overwritten. Until then
  // the mean covers the buckets so far.
  if (window_len_ < kWindowBuckets) {
    window_[window_len_++] = {bucket_squares_, samples};
  } else {
    window_[window_head_] = {bucket_squares_, samples};
    window_head_ = (window_head_ + 1) % kWindowBuckets;
  }
  double sum = 0;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < window_len_; ++i) {
    sum += window_[i].sum_squares;
    n += window_[i].samples;
  }
  if (n > 0) loudest_mean_square_ = std::max(loudest_mean_square_, sum / static_cast<double>(n));

  // Levels stop at kStoredLevels, so the envelope describes the start of a long sound.
  if (levels_.size() < kStoredLevels)
    levels_.push_back(static_cast<float>(std::sqrt(bucket_squares_ / static_cast<double>(samples))));

  bucket_frames_ = 0;
  bucket_squares_ = 0;
  // Starting from 0 means a bucket's range takes in zero: samples from 0.2 to 0.5 give 0 and 0.5.
  bucket_min_ = 0;
  bucket_max_ = 0;
}

Finished PeakAccumulator::finish(std::size_t points) && {
  close_bucket();
  Finished out;
  out.waveform = internal::columns(mins_, maxs_, points);

  model::AudioStats& st = out.stats;
  for (const Channel& c : per_channel_) st.peak = std::max(st.peak, c.peak);
  st.silent = st.peak < kAudible;
  st.float_overs = float_overs_;
  st.clipped_runs = clipped_runs_;
  st.identical_channels = channels_ == 2 && identical_ && frames_ > 0 && !st.silent;
  if (channels_ == 2) {
    const float l = per_channel_[0].peak;
    const float r = per_channel_[1].peak;
    st.one_sided = (l < kAudible && r >= 0.01f) || (r < kAudible && l >= 0.01f);
  }
  st.frames_read = frames_;
  if (frames_ > 0) {
    double dc = 0;
    for (const Channel& c : per_channel_) dc = std::max(dc, std::fabs(c.sum / static_cast<double>(frames_)));
    st.dc_offset = static_cast<float>(dc);
  }
  if (first_audible_) {
    st.lead_silence_frames = *first_audible_;
    // With 100 frames and the last audible one at index 89, 10 are left.
    st.trail_silence_frames = frames_ - 1 - last_audible_;
  } else {
    st.lead_silence_frames = frames_;
    st.trail_silence_frames = frames_;
  }
  st.loudest_rms = static_cast<float>(std::sqrt(loudest_mean_square_));
  st.envelope = internal::envelope(levels_, rate_);
  return out;
}

namespace internal {

model::Waveform columns(std::span<const float> mins, std::span<const float> maxs, std::size_t points) {
  model::Waveform w;
  const std::size_t n = std::min(mins.size(), maxs.size());
  if (n == 0) return w;
  if (points == 0) points = 1;
  // Rounding up keeps the columns within `points`: 1000 buckets in 300 points gives 4 per column
  // and 250 columns.
  const std::size_t per = std::max<std::size_t>(1, (n + points - 1) / points);
  const std::size_t cols = (n + per - 1) / per;
  w.mins.reserve(cols);
  w.maxs.reserve(cols);
  for (std::size_t start = 0; start < n; start += per) {
    const std::size_t end = std::min(n, start + per);
    // NaN means no value yet, so the first real one replaces it.
    float lo = std::numeric_limits<float>::quiet_NaN();
    float hi = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = start; i < end; ++i) {
      if (!std::isnan(mins[i]) && (std::isnan(lo) || mins[i] < lo)) lo = mins[i];
      if (!std::isnan(maxs[i]) && (std::isnan(hi) || maxs[i] > hi)) hi = maxs[i];
    }
    // A column of nothing but NaN draws as a flat line.
    w.mins.push_back(std::isnan(lo) ? 0.0f : round3(lo));
    w.maxs.push_back(std::isnan(hi) ? 0.0f : round3(hi));
  }
  return w;
}

std::optional<model::Envelope> envelope(std::span<const float> levels, std::optional<std::uint32_t> rate) {
  if (levels.empty()) return std::nullopt;
  const auto loudest = std::max_element(levels.begin(), levels.end());
  const float peak = *loudest;
  // Written as a negation so that a NaN peak is rejected too.
  if (!(peak >= kAudible)) return std::nullopt;
  const std::size_t p = static_cast<std::size_t>(loudest - levels.begin());
  const std::size_t n = levels.size();

  model::Envelope e;
  // About 30 dB below the peak.
  const float attack_level = 0.0316f * peak;
  std::size_t a = 0;
  while (levels[a] < attack_level) ++a;  // stops at p at the latest
  e.attack_frames = static_cast<std::uint64_t>(p - a) * kBucketFrames;

  // Buckets from the peak (counting it) before the first one below `ratio` of it.
  const auto run_above = [&](float ratio) {
    // If the level never drops below the floor, the run ends with the stored levels.
    const float floor = ratio * peak;
    std::size_t i = p;
    while (i < n && !(levels[i] < floor)) ++i;
    return static_cast<std::uint64_t>(i - p) * kBucketFrames;
  };
  e.decay_frames = run_above(0.1f);
  e.tail_frames = run_above(0.01f);

  if (rate) {
    // 150 ms to 400 ms after the peak, within the levels actually stored.
    const std::uint64_t r = *rate;
    // The divisor holds for buckets of 256 frames: at 48000 Hz the range is p + 28 up to p + 75.
    // It must change along with kBucketFrames.
    const std::uint64_t from = p + r * 15 / 25600;
    const std::uint64_t to = std::min<std::uint64_t>(p + r * 40 / 25600, n);
    if (from >= to) {
      e.sustain_db = -60.0f;
    } else {
      double squares = 0;
      for (std::uint64_t i = from; i < to; ++i) squares += static_cast<double>(levels[i]) * levels[i];
      const double rms = std::sqrt(squares / static_cast<double>(to - from));
      // The bound of 0.001, which is -60 dB, keeps log10 away from zero.
      const double ratio = std::max(rms / peak, 0.001);
      e.sustain_db = static_cast<float>(std::max(20.0 * std::log10(ratio), -60.0));
    }
  }
  return e;
}

}  // namespace internal

}  // namespace quor_core::peaks
