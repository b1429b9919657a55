// The per-file feature accumulator: fed every decoded block of a file once, in file order, and
// finished into the file's sound features. The one-pass file analysis drives it. It owns the
// per-file analyser (descriptors, stereo width, loud blocks) and the chroma accumulator, measures
// the onset envelope and tempo, activity and punch, the spectral shares, centroid, flatness,
// tonality and tone curve, and the chroma and key, and keeps a 22,050 Hz feed for the beat model
// when there is one. The sound tagger and the instrument classifier live above this layer and are
// handed in as a `Tagging`; without one the guess, its reason, the heard labels, mood cues and ear
// strip stay absent or empty, never filled in.
//
//   auto acc = features::FeatureAccumulator::with_beats(48000, features::BeatMode::Music);
//   acc.push_interleaved(block, 2);                // every block, any size
//   auto [features, scores] = std::move(acc).finish_with_tags(3);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/analysis/chroma.hpp"
#include "quor-core/analysis/descriptors.hpp"
#include "quor-core/audio/fft.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/model/features.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::features {

// Whether beat tracking may run when an accumulator is finished. One byte, handed through
// unchanged by the callers that choose it.
enum class BeatMode : std::uint8_t { Music, DrumsOnly, Off, Loop };

// The instrument classifier's verdict on a sound, as the accumulator reads it.
struct Verdict {
  lexicon::Group group = lexicon::Group::Unknown;  // the best group
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::string reason;               // one line for people
  std::optional<float> best_score;  // none when no candidate was ranked
};

// The learned tagging above this layer, as the accumulator uses it. Each part may be left empty,
// and then the accumulator takes that part's "nothing" path: no scores, no verdict, no labels.
struct Tagging {
  // The sound tagger's scores for loud blocks of mono samples at `rate`; none when the tagger is
  // absent or scored nothing.
  std::function<std::optional<std::vector<float>>(std::span<const std::vector<float>> blocks,
                                                  std::uint32_t rate)>
      tag_blocks;
  // The classifier's verdict from the descriptors and the scores when there are any; none only
  // for silence.
  std::function<std::optional<Verdict>(const analysis::Descriptors&, std::optional<std::span<const float>>)>
      classify;
  // Up to `n` (label, score) pairs, strongest first.
  std::function<std::vector<std::pair<std::string, float>>(std::span<const float> scores, std::size_t n)>
      strongest;
};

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

  // The tagger and classifier finishing uses; none (the default) leaves their fields empty. The
  // caller keeps `tagging` alive until finishing.
  void use_tagging(const Tagging* tagging) noexcept { tagging_ = tagging; }

  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] BeatMode beat_mode() const noexcept { return mode_; }
  [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }
  // The samples gathered for the beat model so far (0 without one): about two minutes of them at
  // most, whatever rate the file states.
  [[nodiscard]] std::size_t beat_feed_size() const noexcept { return beat_feed_ ? beat_feed_->size() : 0; }

 private:
  FeatureAccumulator(std::uint32_t sample_rate, BeatMode mode);
  void push_mono(float x);
  void analyse_frame();
  // The finishing stages that read the spectrum and the beat feed.
  void tone_of_short_file();
  void find_beats(bool wanted, SoundFeatures& out);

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
  std::optional<analysis::Analyser> analyser_;
  const Tagging* tagging_ = nullptr;

  // Beat feed: mono at 22,050 Hz, kept only when beats may be tracked and a model is loaded.
  std::optional<std::vector<float>> beat_feed_;
  std::optional<resample::Resampler> resampler_;
};

// Bytes of a beat curve: 255 times the logit's probability, rounded (50 bytes a second).
[[nodiscard]] std::vector<std::uint8_t> beat_bytes(std::span<const float> logits);

// Mood cues, heard labels and the ear strip from the tagger's scores (`strongest` as registered).
void from_scores(std::span<const float> scores, const Tagging& tagging, SoundFeatures& out);

}  // namespace quor_core::features
