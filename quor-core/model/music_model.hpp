// What the music model says about a track and the files it is described by: how sure a guess is
// (`Confidence`, shared by every estimate the engine makes), the genre and mood guesses of a
// track (`Style`), and the records of the model's label and layer description files.
//
//   auto style = json::read_text<music_model::Style>(R"({"genres":[],"moods":[]})");
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::music_model {

// How sure a guess or an estimate is: "low", "medium", "high".
enum class Confidence : std::uint8_t { Low, Medium, High };
QUOR_JSON_ENUM(Confidence);

// One genre or mood guess. A score that is not finite is written as null and does not read back.
struct StyleGuess {
  std::string label;
  float score = 0;
  Confidence confidence = Confidence::Low;
  bool operator==(const StyleGuess&) const = default;
};
QUOR_JSON_RECORD(StyleGuess);

// The genre and mood guesses of one track, each list in the model's order.
struct Style {
  std::vector<StyleGuess> genres;
  std::vector<StyleGuess> moods;
  bool operator==(const Style&) const = default;
};
QUOR_JSON_RECORD(Style);

// The model's files. They ship with the program and are only read; a record that does not read
// leaves its task (or the whole model) out, as the loader decides.

// A hidden layer between the embedding and a layer's scores: one row of weights per unit.
struct Hidden {
  std::vector<std::vector<float>> w;
  std::vector<float> b;
  bool operator==(const Hidden&) const = default;
};
QUOR_JSON_RECORD(Hidden);

// A small second scorer over measured sound cues, mixed into a layer's scores by `weight` (zero or
// less switches it off). Lengths are not compared on reading; the scoring checks them.
struct Cues {
  std::vector<float> mean;            // per cue: mean of the logarithm of the measurement
  std::vector<float> std;             // per cue: its spread
  std::vector<std::vector<float>> w;  // one row per label
  std::vector<float> b;
  float weight = 0;
  bool operator==(const Cues&) const = default;
};
QUOR_JSON_RECORD(Cues);

// One task of the label file: its labels and one embedding row per label.
struct TaskLabels {
  std::vector<std::string> labels;
  std::vector<std::vector<float>> emb;
  bool multi = false;
  bool operator==(const TaskLabels&) const = default;
};
QUOR_JSON_RECORD(TaskLabels);

// The whole label file ("music_labels.json"); tasks ordered by name, a name given twice keeping
// its later value.
struct Labels {
  float logit_scale = 0;
  std::map<std::string, TaskLabels> tasks;
  bool operator==(const Labels&) const = default;
};
QUOR_JSON_RECORD(Labels);

// The numbers of a filterbank file: its bytes as little-endian 32-bit floats, a trailing part of
// fewer than four bytes dropped. Fails (Internal, with `wrong_size` as its text) when there are not
// exactly `count` numbers.
[[nodiscard]] Result<std::vector<float>> filterbank_from_bytes(std::span<const std::byte> bytes,
                                                               std::size_t count,
                                                               std::string_view wrong_size);

// "music_melfb.f32": 513 FFT bins by 64 mel bands.
inline constexpr std::size_t kFilterbankFloats = 513 * 64;
[[nodiscard]] Result<std::vector<float>> music_filterbank(std::span<const std::byte> bytes);

}  // namespace quor_core::music_model
