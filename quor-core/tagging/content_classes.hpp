// What a sound is from its audio: one of the eight sound groups, a plain instrument label inside
// it, how sure that is and a one-line reason, from the sound tagger's 527 scores (when there are
// any) and the descriptors the signal analysis measured. Pure functions; any thread.
//
//   auto sound = classify::classify(measures, scores);   // none only for silence
//   auto heard = classify::strongest(scores, 5);          // ("Singing", 0.81), ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/model/classify.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::classify {

// The descriptors of one sound that the classes read (shares 0 to 1, MIDI note numbers, dB,
// onsets per second and per minute), as the signal analysis measures them.
struct Measures {
  std::uint64_t onsets = 0;
  std::array<float, 9> band_shares{};  // lowest band first
  float pitched_share = 0;
  float median_pitch = 0;  // MIDI note number
  float glide_share = 0;
  float onset_rate = 0;  // per second of active time
  float attack_db = 0;
  float isolated_per_minute = 0;
  float active_share = 0;
  float note_variety = 0;
  float movement = 0;
};

// The tagger's scores are read as the 527 classes of the sound ontology; fewer are not used.
inline constexpr std::size_t kTaggerClasses = 527;

struct SoundClass {
  std::string label;                                     // "Kick", "Synth Bass", "Strings", ...
  std::string reason;                                    // one line for people
  std::vector<std::pair<lexicon::Group, float>> scores;  // the eight sound groups, best first
  music_model::Confidence confidence = music_model::Confidence::Low;
  lexicon::Group group = lexicon::Group::Drums;  // the first of `scores`
};

// The class of a sound; none only for silence (nothing active, no onset, nothing pitched). A
// class whose best group is one of `unsure_groups` (the tagger's own, `Tagger::unsure_groups`)
// is at most medium.
[[nodiscard]] std::optional<SoundClass> classify(const Measures& measures,
                                                 std::optional<std::span<const float>> tagger_scores,
                                                 std::span<const lexicon::Group> unsure_groups = {});

// At most `n` (label, score) pairs of the label table whose score is at least 0.05, strongest
// first, equal scores in table order.
[[nodiscard]] std::vector<std::pair<std::string, float>> strongest(std::span<const float> scores,
                                                                   std::size_t n);

// How the analysis stores a class: below this best score the sound gets no guess.
inline constexpr float kGuessFloor = 0.12f;

// What a file's sound features keep of its class: a guess (group and confidence, heard from the
// audio) with the class's reason; below the floor no guess and "Not clear enough to name; nearest
// is {group}" (its display name); nothing at all for silence.
struct StoredGuess {
  std::optional<Classification> guess;
  std::optional<std::string> reason;
  bool operator==(const StoredGuess&) const = default;
};
[[nodiscard]] StoredGuess stored_guess(const std::optional<SoundClass>& sound);

}  // namespace quor_core::classify
