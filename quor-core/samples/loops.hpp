// Whether a sample is a loop, and if so why, which part it plays and at what tempo. A loop is told
// by its name (a loop word, or a tempo in the name of a file at least a second long), by its sound
// (onsets that repeat in whole bars, or a length of whole beats at a steady tempo), or by lying in a
// loops folder. Part of building a sample item; the witnesses come from the item's other evidence.
//
//   samples::LoopEvidence e{.file_tokens = ..., .duration_secs = 4.0, .features = &features};
//   samples::LoopVerdict v = samples::judge_loop(e);   // v.is_loop, v.reason, v.bpm, ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/model/features.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_core::samples {

// What the loop decision reads.
struct LoopEvidence {
  std::span<const std::string> file_tokens;
  std::span<const std::string> folder_tokens;  // innermost folder first
  std::optional<SampleClass> name_class;       // the name's class word
  std::optional<SampleClass> heard;            // the best heard class, whatever its score
  std::optional<SampleClass> folder_class;     // the folders' class word
  std::optional<float> name_tempo;             // from the file name, else a folder name
  std::optional<double> duration_secs;
  lexicon::Group group = lexicon::Group::Unknown;  // the asset's instrument group
  const features::SoundFeatures* features = nullptr;
};

struct LoopVerdict {
  bool named = false;    // a loop word, or a tempo in the name of a long enough file
  bool repeats = false;  // repeats itself in whole bars (or, untested, steady)
  bool steady = false;   // cut to whole beats at a steady tempo
  bool in_loops_folder = false;
  bool bar_test_ran = false;
  bool is_loop = false;
  std::string reason;  // empty when not a loop
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::optional<std::string> loop_part;
  std::optional<float> bpm;
  std::optional<music_model::Confidence> bpm_confidence;
};

[[nodiscard]] LoopVerdict judge_loop(const LoopEvidence& evidence);

// How much more an envelope of 25 values a second agrees with itself one `bars`-th of its length
// later than at unrelated lags: the circular autocorrelation there minus the median of it over a
// spread of other lags. 0 when there are too few values.
[[nodiscard]] double bar_repetition(std::span<const std::uint8_t> envelope, double duration_secs, int bars);

}  // namespace quor_core::samples
