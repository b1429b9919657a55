// The per-file feature accumulator: fed every decoded block of a file once, in file order, and
// finished into the file's sound features. The one-pass file analysis drives it; the signal
// analysis owns what it measures. Until that analysis is built it only counts what it was fed and
// finishes with no features at all (absent, never an empty record that would read as measured and
// keep a cached file from ever being measured) and no tagger scores.
//
//   auto acc = features::FeatureAccumulator::with_beats(48000, features::BeatMode::Music);
//   acc.push_interleaved(block, 2);                // every block, any size
//   auto [features, scores] = std::move(acc).finish_with_tags(3);   // features: none when unmeasured
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor-core/model/features.hpp"

namespace quor_core::features {

// Whether beat tracking may run when an accumulator is finished. One byte, handed through
// unchanged by the callers that choose it.
enum class BeatMode : std::uint8_t { Music, DrumsOnly, Off, Loop };

// What finishing gives: the record when the file was measured, and the sound tagger's class
// scores when tagging ran.
struct Finished {
  std::optional<SoundFeatures> features;
  std::optional<std::vector<float>> scores;
};

// One file's accumulator; owned by one caller on one thread and consumed by finishing.
class FeatureAccumulator {
 public:
  // A new accumulator for a file at `sample_rate` Hz. Does not fail.
  [[nodiscard]] static FeatureAccumulator with_beats(std::uint32_t sample_rate, BeatMode mode);

  // Feeds one block of interleaved frames; `channels` 0 counts as 1 and a trailing partial frame
  // is ignored.
  void push_interleaved(std::span<const float> samples, std::size_t channels);

  // Consumes the accumulator. `max_blocks` is how many of the loudest blocks go to the sound
  // tagger; 0 means no tagging. Does not fail.
  [[nodiscard]] Finished finish_with_tags(std::size_t max_blocks) &&;

  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] BeatMode beat_mode() const noexcept { return mode_; }
  [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }

 private:
  FeatureAccumulator(std::uint32_t sample_rate, BeatMode mode) : sample_rate_(sample_rate), mode_(mode) {}

  std::uint32_t sample_rate_;
  BeatMode mode_;
  std::uint64_t frames_ = 0;
};

}  // namespace quor_core::features
