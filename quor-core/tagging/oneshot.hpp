// Records of the one-shot sample classifier: the user's corrections ("sample-types.jsonl", one
// compact `Correction` a line) and the description of the classifier's trained model, stored in
// the program as JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/features.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_core::oneshot {

// The user put a sound into another class than the classifier gave.
struct Correction {
  std::string input;  // the classifier's input as lowercase hex text, two digits a byte
  samples::SampleClass sample_class = samples::SampleClass::Other;  // the user's class
  samples::SampleClass was = samples::SampleClass::Other;           // the classifier's class
  std::string file;
  bool operator==(const Correction&) const = default;
};
QUOR_JSON_RECORD(Correction);

// One line of the corrections file: the compact record and a line feed.
[[nodiscard]] std::string correction_line(const Correction& correction);
// The corrections of a file's text, in order; a line that does not read (an empty one included)
// is skipped without a message.
[[nodiscard]] std::vector<Correction> corrections_from_text(std::string_view text);

inline constexpr std::size_t kInputFeatures = 50;
inline constexpr std::size_t kMaxCorrections = 2000;

// The corrections file's text after recording `added`: only corrections whose input decodes to
// exactly 50 bytes count; earlier lines with the input of a counted correction are dropped, the
// counted ones follow the kept lines, and the newest 2000 remain. None when no correction counts
// (the file is then left as it is).
[[nodiscard]] std::optional<std::string> corrections_text_after(std::string_view old_text,
                                                                std::span<const Correction> added);

// The trained classifier: per input feature a mean and a scale, per class a row of weights and a
// bias, and the scores from which an answer is used and counts as sure.
struct Description {
  std::uint32_t format = 0;
  std::vector<std::string> classes;  // display names of sample classes ("Kick", "Snare", ...)
  std::vector<float> mean;
  std::vector<float> scale;
  std::vector<std::vector<float>> w;
  std::vector<float> b;
  float use_from = 0;
  float sure_from = 0;
  bool operator==(const Description&) const = default;
};
QUOR_JSON_RECORD(Description);

// The description in `text` when it reads and fits the classifier: format 1, 50 means and scales,
// at least one class, one row of 50 weights and one bias per class, and every class the display
// name of a sample class. Anything else leaves the classifier without a model.
[[nodiscard]] std::optional<Description> usable_description(std::string_view text);

// The sample class a classifier's display name stands for ("Kick", "808", "Vocal Chop", ...),
// matched exactly; none for any other text.
[[nodiscard]] std::optional<samples::SampleClass> class_from_name(std::string_view name);

// The classifier's input for a sound of at most two seconds: its 40 ear bytes, then nine values
// of its sound profile and its length, each quantised to a byte. None for a sound longer than
// two seconds, of no length, or without exactly 40 ear bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> input_bytes(std::span<const std::uint8_t> ear,
                                                                   const features::SoundProfile& profile,
                                                                   double length_secs);

// The classes of an input with their probabilities, best first (equal ones in the classifier's
// order); empty for an input that isn't 50 bytes.
[[nodiscard]] std::vector<std::pair<samples::SampleClass, float>> predict(
    const Description& classifier, std::span<const std::uint8_t> input);

// The classifier compiled into the program, read once; null when its text doesn't make a usable
// classifier (the sample library then goes on without a prediction).
[[nodiscard]] const Description* classifier();

}  // namespace quor_core::oneshot
