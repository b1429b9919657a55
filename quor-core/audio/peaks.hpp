// The peak accumulator: watches a file's interleaved float blocks once, in constant memory per
// 256 frames, and yields the waveform overview the interface draws and the file's level
// statistics (peak, clipping, silence at both ends, DC offset, identical or one-sided stereo, the
// loudest short stretch, and the attack, decay, tail and sustain of the sound).
//
//   peaks::PeakAccumulator acc(channels, /*float_samples=*/false);
//   acc.set_sample_rate(48000);                       // before pushing, for the sustain
//   acc.push(block);                                   // every block, in file order
//   auto [waveform, stats] = std::move(acc).finish(800);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor-core/model/asset.hpp"

namespace quor_core::peaks {

inline constexpr std::size_t kBucketFrames = 256;
// How many bucket levels the envelope is measured over (1,048,576 frames).
inline constexpr std::size_t kStoredLevels = 4096;
// A frame in which any channel reaches this magnitude (-60 dBFS) is audible.
inline constexpr float kAudible = 0.001f;

struct Finished {
  model::Waveform waveform;
  model::AudioStats stats;  // with the envelope, when the sound has one
};

class PeakAccumulator {
 public:
  // `channels` 0 is taken as 1. `float_samples` says the source stores floating-point samples,
  // which decides whether overs above full scale or runs of clipped samples are counted.
  PeakAccumulator(std::size_t channels, bool float_samples);

  // Records that the sample rate is known; without it the envelope's sustain stays 0.
  void set_sample_rate(std::uint32_t rate) noexcept { rate_ = rate; }

  // Feeds interleaved samples; a trailing partial frame is ignored.
  void push(std::span<const float> samples);

  // Closes the last bucket and draws at most `points` columns (0 taken as 1).
  [[nodiscard]] Finished finish(std::size_t points) &&;

  [[nodiscard]] std::size_t channels() const noexcept { return channels_; }

 private:
  struct Channel {
    float peak = 0;
    std::uint32_t run = 0;
    double sum = 0;
  };
  struct WindowEntry {
    double sum_squares = 0;
    std::uint64_t samples = 0;
  };

  template <bool FloatSamples>
  void push_frames(const float* frames, std::size_t count);
  void close_bucket();

  std::size_t channels_;
  bool float_samples_;
  std::optional<std::uint32_t> rate_;
  std::vector<Channel> per_channel_;

  std::size_t bucket_frames_ = 0;
  float bucket_min_ = 0;
  float bucket_max_ = 0;
  double bucket_squares_ = 0;

  std::vector<float> mins_;
  std::vector<float> maxs_;
  WindowEntry window_[8]{};
  std::size_t window_len_ = 0;
  std::size_t window_head_ = 0;  // the oldest entry once the window is full
  double loudest_mean_square_ = 0;
  std::vector<float> levels_;

  std::uint64_t frames_ = 0;
  std::optional<std::uint64_t> first_audible_;
  std::uint64_t last_audible_ = 0;
  std::uint64_t clipped_runs_ = 0;
  std::uint64_t float_overs_ = 0;
  bool identical_;
};

namespace internal {
// Columns of at most `points` (0 taken as 1) from per-bucket minima and maxima: ceil(n / points)
// buckets per column, NaN skipped, each value rounded half away from zero to 3 places.
[[nodiscard]] model::Waveform columns(std::span<const float> mins, std::span<const float> maxs,
                                      std::size_t points);
// The envelope over stored bucket levels; none when the loudest is below -60 dBFS. `rate` absent
// leaves the sustain at 0.
[[nodiscard]] std::optional<model::Envelope> envelope(std::span<const float> levels,
                                                      std::optional<std::uint32_t> rate);
}  // namespace internal

}  // namespace quor_core::peaks
