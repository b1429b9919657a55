// The key of a file from its pitch profile: the fixed major and minor profiles by correlation,
// or the learned key model when one is present, with the blocks of the file voting on the result.
//
//   if (auto found = chroma::estimate_key(reading)) features.key = found->estimate;
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quor-core/analysis/chroma.hpp"
#include "quor-core/model/features.hpp"

namespace quor_core::chroma {

// A key and how the decision went: the winner's score (a correlation or a model probability),
// its margin over the runner-up, and for a whole file also the share of blocks that agree and
// the number of blocks counted.
struct KeyFinding {
  features::KeyEstimate estimate;
  std::vector<float> scores;
};

struct Candidate {
  double score = 0;
  std::size_t tonic = 0;  // semitones above C
  lexicon::Mode mode = lexicon::Mode::Major;
};

// The spelling of pitch class `index` (0 = "C" … 11 = "B"; flats for the black keys but F#).
[[nodiscard]] const char* tonic_name(std::size_t index);

[[nodiscard]] double correlation(std::span<const double, 12> a, std::span<const double, 12> b);
// All 24 keys by profile correlation, best first; ties keep the lower tonic, then major.
[[nodiscard]] std::vector<Candidate> ranked(std::span<const double, 12> profile);
// The centred log features of band values (12 per band) with the model's floor.
[[nodiscard]] std::vector<double> band_features(std::span<const double> values, double floor);
// All 24 keys by model probability; empty without a model or when `values` has the wrong length.
[[nodiscard]] std::vector<Candidate> layer_ranked(std::span<const double> values);
[[nodiscard]] KeyFinding profile_estimate(std::span<const Salience> blocks, std::span<const Candidate> whole,
                                          double offset);

// The key of an analysed file; nothing when the file has no clear tonal content.
[[nodiscard]] std::optional<KeyFinding> estimate_key(const Reading& reading);
// The key of a stored chroma vector of any length (it folds onto 12 pitch classes).
[[nodiscard]] std::optional<KeyFinding> key_from_chroma(std::span<const double> values);

}  // namespace quor_core::chroma
