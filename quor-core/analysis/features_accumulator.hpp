// The per-file feature accumulator: fed every decoded block of a file once, in file order, and
// finished into the file's sound features. The one-pass file analysis drives it. It measures the
// onset envelope and tempo, activity and punch, the spectral shares, centroid, flatness, tonality
// and tone curve, and the chroma and key. What needs parts not built yet stays absent or empty,
// never filled in: the stereo width (0, as for a stored profile without one), the instrument guess
// and its reason, the tagger's labels, mood cues and ear strip, and the beat strip (no beat model).
//
//   auto acc = features::FeatureAccumulator::with_beats(48000, features::BeatMode::Music);
//   acc.push_interleaved(block, 2);                // every block, any size
//   auto [features, scores] = std::move(acc).finish_with_tags(3);   // features: none when unmeasured
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor-core/analysis/chroma.hpp"
#include "quor-core/audio/fft.hpp"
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
  FeatureAccumulator(std::uint32_t sample_rate, BeatMode mode);
  void push_mono(float x);
  void analyse_frame();

  std::uint32_t sample_rate_;
  float rate_;  // 0 counts as 1
  BeatMode mode_;
  std::uint64_t frames_ = 0;
  std::vector<float> mono_;

  // Energy stage: 10 ms steps of pre-emphasised power.
  std::size_t hop_;
  double energy_sum_ = 0;
  std::size_t energy_count_ = 0;
  float previous_sample_ = 0.0F;
  float previous_log_energy_ = -23.0F;
  std::vector<float> onset_envelope_;
  std::vector<float> log_energy_;

  // Spectral stage: non-overlapping frames of 4096.
  std::shared_ptr<const fft::Plan> plan_;
  std::vector<float> window_;
  std::vector<float> frame_;
  fft::Buffer buffer_;
  std::size_t spectral_frames_ = 0;
  std::array<std::uint8_t, 2048> band_map_{};
  std::array<double, 12> pitch_classes_{};
  double low_ = 0;
  double voice_ = 0;
  double high_ = 0;
  double total_ = 0;
  double weighted_ = 0;
  std::array<double, 16> band_powers_{};
  double flatness_sum_ = 0;
  std::size_t flatness_count_ = 0;
  std::vector<std::pair<float, double>> frame_flatness_;  // (flatness, in-band power)

  std::optional<chroma::ChromaAccumulator> chroma_;
};

}  // namespace quor_core::features
