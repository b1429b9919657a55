// The music model: a folder of files that turns a piece of music into an embedding of 512 values
// and the genre and mood labels into scores. This module holds its front end (1,024-sample frames
// every 480 samples, 64 filterbank bands in dB), its trained layers, the text bank from which the
// zero-shot labels are built, the once-only process-wide load and the status word the settings
// and problem reports show.
//
//   music_model::set_model_dir(resources / "models");   // at start-up, when "music.onnx" is there
//   if (const MusicModel* m = music_model::model()) ...  // loads once; null when it can't
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::fft {
class Plan;
}

namespace quor_core::music_model {

inline constexpr std::size_t kEmbedding = 512;
inline constexpr std::size_t kMelBands = 64;
inline constexpr std::size_t kFrameLength = 1024;
inline constexpr std::size_t kFrameHop = 480;
inline constexpr std::size_t kNetworkFrames = 1024;

// A trained layer of one task: raw scores from an embedding, through an optional hidden layer, and
// optionally blended with a second score from measured mood cues. Rows may be longer or shorter
// than what they meet: every product runs over the shorter of the two.
struct Layer {
  std::vector<std::string> labels;
  std::vector<std::vector<float>> w;
  std::vector<float> b;
  bool multi = false;  // labels scored one by one (logistic), else one distribution (softmax)
  std::optional<Hidden> hidden;
  std::optional<Cues> cues;
  bool operator==(const Layer&) const = default;

  // One raw logit per output (as many as the shorter of `w` and `b`).
  [[nodiscard]] std::vector<float> logits(std::span<const float> x) const;
  // `logits` blended with the cue score when the layer has cues of a weight above zero, the cue
  // count matches its mean and it has one cue row per output; otherwise exactly `logits`.
  [[nodiscard]] std::vector<float> logits_with(std::span<const float> x, std::span<const float> cues) const;
};
QUOR_JSON_RECORD(Layer);

// "music_text_bank.json": the words and sentence templates of the text embeddings.
struct Bank {
  float logit_scale = 0;  // read, not used
  std::vector<std::string> words;
  std::vector<std::string> templates;
  bool operator==(const Bank&) const = default;
};
QUOR_JSON_RECORD(Bank);

// The six mood groups the model is asked about, compiled into the program.
struct MoodGroup {
  std::string name;
  std::vector<std::string> labels;  // the labels that count for the group; read, not used here
  std::vector<std::string> words;
  bool operator==(const MoodGroup&) const = default;
};
QUOR_JSON_RECORD(MoodGroup);

struct MoodGroups {
  std::vector<MoodGroup> groups;
  std::vector<std::string> templates;
  bool operator==(const MoodGroups&) const = default;
};
QUOR_JSON_RECORD(MoodGroups);

[[nodiscard]] const MoodGroups& mood_groups();

// The 29 built-in genres and the sentences their words go in.
[[nodiscard]] std::span<const std::string_view> genres();
[[nodiscard]] std::span<const std::string_view> genre_templates();

// One filterbank band, kept sparse: the weights of bins `start`, `start` + 1, … up to its last
// bin with a weight that is not zero.
struct Band {
  std::size_t start = 0;
  std::vector<float> weights;
};

// Mono samples to frames of 64 band energies in dB (never below -100), frame-major. Read-only
// once made; any number of threads may compute at once.
class FrontEnd {
 public:
  // None unless there are exactly 513 × 64 values (bin-major: bin k of band b at k × 64 + b).
  [[nodiscard]] static std::optional<FrontEnd> make(std::span<const float> filterbank);

  // ⌊n / 480⌋ + 1 frames of 64 values for n samples (none for no samples). Frame i is centred on
  // sample i × 480; the signal is reflected about its ends for positions outside it.
  [[nodiscard]] std::vector<float> compute(std::span<const float> samples) const;

  [[nodiscard]] const std::vector<Band>& bands() const noexcept { return bands_; }

 private:
  std::vector<float> window_;
  std::vector<Band> bands_;
  std::shared_ptr<const fft::Plan> plan_;
};

// The network: one window's 1,024 × 64 stretched frames to its first output. Runs from several
// threads at once. Errors: the inference engine's, as Internal.
using Network = std::function<Result<std::vector<float>>(std::span<const float>)>;

struct MusicModel {
  FrontEnd front;
  Network plan;
  std::optional<Labels> labels;                                // "music_labels.json"
  std::vector<std::pair<std::string, TaskLabels>> text_tasks;  // "mood" then "genre", when built
  std::vector<std::pair<std::string, Layer>> layers;           // "genre" then "mood", when read

  // Loads the folder. Errors: Io for a missing or unreadable "music_melfb.f32"; Internal "music
  // model filterbank is the wrong size"; Internal with the inference engine's text for
  // "music.onnx". Every other file is optional and leaves its part empty when it doesn't read.
  [[nodiscard]] static Result<MusicModel> load(const std::filesystem::path& folder);
};

// The zero-shot tasks built from a text bank and its floats (words × templates × 512): "mood"
// from the mood groups, then "genre" from the built-in genres, each left out when one of its words
// or templates is not in the bank. Empty when the float count does not fit the bank.
[[nodiscard]] std::vector<std::pair<std::string, TaskLabels>> text_tasks(const Bank& bank,
                                                                         std::span<const float> floats);

// The bytes of a raw float file: little-endian 32-bit floats, a trailing one to three bytes
// dropped. Errors: Io at the path.
[[nodiscard]] Result<std::vector<float>> read_f32_file(const std::filesystem::path& path);

// The values scaled to unit length; unchanged when their squares sum to zero.
[[nodiscard]] std::vector<float> normalised(std::vector<float> values);

// The model folder, set by the start-up hook; only the folder present at the first load counts.
void set_model_dir(const std::filesystem::path& folder);
[[nodiscard]] std::optional<std::filesystem::path> model_dir();

// "missing" or "ready" before the first load, "loaded" or "couldn't load" after. Never loads.
[[nodiscard]] std::string_view status();

// The process-wide model, loaded on first use from the model folder (or "ZELV_MUSIC_DIR" when
// none was set); null when it is missing or didn't load. Never retried.
[[nodiscard]] const MusicModel* model();

}  // namespace quor_core::music_model
