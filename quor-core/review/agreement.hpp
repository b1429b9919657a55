// The session's own tempo, key and sample rate, decided from what the considered files' names
// say, what the analysis heard in each, and two combined measurements (the drum stems' beats
// together, the tonal stems' harmony together), each with how sure it is, where it came from,
// how many files agree, and a warning when the files disagree.
//
// The combined measurements come from signal analysis and are passed in; a detector left empty
// measures nothing, and its files then vote one by one.
//
//   auto estimate = review::session_estimate(considered, {});
//   if (estimate.tempo) show(estimate.tempo->value);   // absent: no usable tempo vote
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/asset.hpp"
#include "quor-core/model/features.hpp"
#include "quor-core/review/records.hpp"

namespace quor_core::review {

// The signal analysis's combined estimates, each optional.
struct Detectors {
  // Tempo from a beat-activation log-odds sequence at 50 frames a second and how much the sound
  // rises at each of the same frames (empty when unknown), which sets the level of the pulse.
  std::function<std::optional<features::TempoEstimate>(std::span<const float> activation,
                                                       std::span<const float> onsets)>
      tempo_from_beat_activation;
  // Tempo from an onset envelope at `frame_rate` frames a second, with a duration argument.
  std::function<std::optional<features::TempoEstimate>(std::span<const float> envelope, float frame_rate,
                                                       float duration)>
      tempo_from_onsets;
  // Key from a summed chroma profile (12 bins, or a multiple of 12).
  std::function<std::optional<features::KeyEstimate>(std::span<const double> profile)> key_from_chroma;
};

// The estimate over `considered` (the review's chosen files, in its order). Never fails.
[[nodiscard]] SessionEstimate session_estimate(std::span<const model::Asset* const> considered,
                                               const Detectors& detectors);

// The tempo and key finders of this build: beat activations checked against the onsets (the
// rule of a file's own tempo), or onsets alone, for the combined drum tempo; the key model for the combined
// tonal key.
[[nodiscard]] Detectors standard_detectors();

// The song's estimate once its structure is known: the structure's tempo and key take the place
// of the files' (source "from the song's structure", no votes), each with the files' answer among
// its others when it differs. A tempo is sure when the bar grid holds and the files agree within
// 2 % or name none; a key is sure only when the files agree on it, else likely. What the structure
// lacks stays the files'.
[[nodiscard]] SessionEstimate with_structure(SessionEstimate estimate, const SongStructure& song);

// The pitch class 0-11 (C = 0) a tonic text names: its first letter A-G in either case, then
// one up for each "#" or sharp sign and one down for each "b" or flat sign; none otherwise.
[[nodiscard]] std::optional<int> pitch_class(std::string_view tonic);

// The spelling with the largest weight, the byte-smallest among equals; empty for none.
[[nodiscard]] std::string best_name(const std::map<std::string, float>& spellings);

}  // namespace quor_core::review
