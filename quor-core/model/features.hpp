// What the signal analysis found in one audio file: tempo and key estimates, a profile of nine
// numbers, a class guess, the labels the sound tagger heard, compact onset, beat and "ear"
// envelopes, chroma and tone profiles, and the genre and mood guesses. Travels only inside an
// analysed asset (the analysis cache and the scan's messages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/classify.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::features {

struct TempoEstimate {
  float bpm = 0;
  music_model::Confidence confidence = music_model::Confidence::Low;
  bool operator==(const TempoEstimate&) const = default;
};
QUOR_JSON_RECORD(TempoEstimate);

struct KeyEstimate {
  lexicon::MusicalKey key;
  music_model::Confidence confidence = music_model::Confidence::Low;
  bool operator==(const KeyEstimate&) const = default;
};
QUOR_JSON_RECORD(KeyEstimate);

// One label the sound tagger heard, with its score.
struct Heard {
  std::string label;
  float score = 0;
  bool operator==(const Heard&) const = default;
};
QUOR_JSON_RECORD(Heard);

// Nine numbers that sum up a sound (centroid in Hz, punch in dB; the rest as the analysis sets).
struct SoundProfile {
  float low = 0;
  float voice = 0;
  float high = 0;
  float centroid_hz = 0;
  float noisiness = 0;
  float punch_db = 0;
  float active = 0;
  float tonal = 0;
  float width = 0;  // 0 when a stored profile lacks it
  bool operator==(const SoundProfile&) const = default;
};
QUOR_JSON_RECORD(SoundProfile);

struct SoundFeatures {
  std::optional<TempoEstimate> tempo;
  std::optional<KeyEstimate> key;
  SoundProfile profile;
  std::optional<classify::Classification> guess;
  std::optional<std::string> reason;  // a sentence about the guess, such as why no class was named
  std::vector<Heard> heard;
  std::vector<float> mood_cues;      // written only when not empty
  std::vector<std::uint8_t> onsets;  // hex text
  std::vector<std::uint8_t> beats;   // hex text
  std::uint16_t beats_from = 0;      // 0 when no beats were analysed
  std::vector<float> chroma;
  std::vector<float> tone;                  // written only when not empty
  std::optional<music_model::Style> style;  // written only when present
  std::vector<std::uint8_t> ear;            // hex text, written only when not empty (40 bytes or none)
  bool operator==(const SoundFeatures&) const = default;
};
QUOR_JSON_RECORD(SoundFeatures);

}  // namespace quor_core::features
