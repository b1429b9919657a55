// The user's own tags learnt from a tagged catalogue: one small scorer per field value
// (`TagLayer`) and the model that holds them with the embedding's mean and scale (`OwnTags`),
// kept compact in "own-tags.json" and handed to the interface as it is.
//
// Learning listens to every tagged file of a catalogue with the music model and fits one small
// logistic layer per genre, mood and instrumentation value that occurs often enough; the model
// then suggests values for other files from their embedding:
//
//   QUOR_TRY(auto model, own_tags::learn(folder, rows, feedback, data_dir, progress, cancel));
//   if (auto m = own_tags::current()) auto s = own_tags::suggestions(*m, embedding);
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/tagging/style.hpp"

namespace quor_core::own_tags {

struct TagLayer {
  metadata::Field field = metadata::Field::Title;
  std::string value;           // the field value that is the tag
  std::uint64_t examples = 0;  // catalogue files that carry the tag
  std::uint64_t others = 0;    // catalogue files with another value of the field
  float held_out_right = 0;    // share right on files held out from learning, 0 to 1
  float held_out_found = 0;    // share of held-out files with the tag that the layer found
  float threshold = 0;         // lowest score at which the layer suggests its value
  std::optional<float> sure;   // lowest score at which a suggestion counts as sure
  bool used = false;
  std::optional<std::string> why_not;  // why the layer is not used
  std::vector<float> w;                // one weight per embedding value
  float b = 0;
  bool operator==(const TagLayer&) const = default;
};
QUOR_JSON_RECORD(TagLayer);

inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::size_t kEmbeddingSize = 512;

struct OwnTags {
  std::uint32_t format = kFormat;
  std::uint64_t learnt_at_unix = 0;
  std::string folder;  // the catalogue it was learnt from
  std::uint64_t files = 0;
  std::uint64_t corrections = 0;
  std::vector<float> mean;   // per embedding value
  std::vector<float> scale;  // per embedding value
  std::vector<TagLayer> tags;
  bool operator==(const OwnTags&) const = default;
};
QUOR_JSON_RECORD(OwnTags);

// The compact text of "own-tags.json". Refuses a model holding a number that isn't finite where
// null would not read back (the mean, the scale, a layer's scores, weights or bias): one such
// value would make the whole file unreadable.
[[nodiscard]] json::Expected<std::string> write_own_tags(const OwnTags& model);

// The model a file's text holds, when it reads and is one the suggestions can use: format 1 with
// a mean of 512 numbers. Anything else counts as no learnt model, without an error.
[[nodiscard]] std::optional<OwnTags> usable_own_tags(std::string_view text);

inline constexpr std::string_view kModelFile = "own-tags.json";
inline constexpr std::string_view kListenedFile = "own-tags-listened.json";

// --- Learning ------------------------------------------------------------------------------------

// One file of the catalogue with its tags as read (only Genre, Mood and Instrumentation count).
struct CatalogueRow {
  std::filesystem::path path;
  metadata::FieldMap meta;
};

// A file of the learning set: per field, the values its tag (or the user's correction) gives.
struct TaggedFile {
  std::filesystem::path path;
  std::map<metadata::Field, std::vector<std::string>> values;
  bool operator==(const TaggedFile&) const = default;
};

struct LearningSet {
  std::vector<TaggedFile> files;  // by path, component by component
  std::uint64_t corrections = 0;  // the user's genre and mood confirmations that were applied
};

enum class LearnStage : std::uint8_t { Listening, Learning };
QUOR_JSON_ENUM(LearnStage);

// Progress of learning: files listened to or layers learnt so far, of how many.
struct LearnProgress {
  LearnStage kind = LearnStage::Listening;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const LearnProgress&) const = default;
};
QUOR_JSON_RECORD(LearnProgress);

// Called from worker threads, possibly several at once.
using Progress = std::function<void(const LearnProgress&)>;

// A file's embedding, or none when it can't be read or embedded.
using Listener = std::function<std::optional<std::vector<float>>(const std::filesystem::path&)>;

// The pieces of a tag text: cut at "|", ",", "/" and ";", white space collapsed, empty pieces and
// pieces over 60 characters dropped, repeats (ASCII case aside) dropped after the first.
[[nodiscard]] std::vector<std::string> split_values(std::string_view text);

// The learning set of the catalogue's rows, with the user's genre and mood confirmations and
// corrections applied (a later record for the same file and task replaces an earlier one).
[[nodiscard]] LearningSet gather(std::span<const CatalogueRow> rows,
                                 std::span<const music_model::StyleFeedback> feedback);

// "path|size|modified seconds"; none when the file can't be examined.
[[nodiscard]] std::optional<std::string> cache_key(const std::filesystem::path& path);

// The listened cache of the data folder; empty when it is missing or doesn't read.
[[nodiscard]] std::map<std::string, std::vector<float>> load_cache(const std::filesystem::path& data_dir);

struct Example {
  std::vector<float> x;
  bool label = false;
};

// Logistic regression: 200 full-batch steps of gradient descent with momentum, each class
// carrying half the weight, a small penalty on the weights. Gives the weights and the bias.
[[nodiscard]] std::pair<std::vector<float>, float> train(std::span<const Example> examples);

struct Threshold {
  std::optional<float> threshold;
  float precision = 0;
  float recall = 0;
};

// The lowest score above 0.5 at which at least `min_count` pairs reach `target` precision (never
// between equal scores); without one, the precision and recall at 0.5.
[[nodiscard]] Threshold pick_threshold(std::vector<std::pair<float, bool>> pairs, std::uint64_t min_count,
                                       float target);

// The layer of one field value, from the job's files (indexes into the listened files) and
// whether each carries the value. Never fails: a value that can't be learnt gives an unused
// layer with the reason.
[[nodiscard]] TagLayer learn_tag(metadata::Field field, std::string_view value,
                                 std::span<const std::size_t> files, std::span<const bool> labels,
                                 std::span<const std::vector<float>> normalised, std::span<const int> folds,
                                 const std::atomic<bool>& cancel);

// Learns the model from the catalogue, writes "own-tags.json" and the listened cache in the data
// folder and makes it the current model. Errors: Message "No genre, mood or instrumentation tags
// were found to learn from.", "Zelv's music model isn't installed, so it can't listen." and "Zelv
// could listen to only {} tagged files; it needs at least 16 to learn from."; Cancelled; Internal
// when the model can't be written as JSON; Io at "own-tags.json" (the old file and model stay).
[[nodiscard]] Result<OwnTags> learn(const std::filesystem::path& catalogue,
                                    std::span<const CatalogueRow> rows,
                                    std::span<const music_model::StyleFeedback> feedback,
                                    const std::filesystem::path& data_dir, const Progress& progress,
                                    const std::atomic<bool>& cancel);

// `learn` with its own way of listening (none: the music model is not there).
[[nodiscard]] Result<OwnTags> learn_with(const Listener& listen, const std::filesystem::path& catalogue,
                                         std::span<const CatalogueRow> rows,
                                         std::span<const music_model::StyleFeedback> feedback,
                                         const std::filesystem::path& data_dir, const Progress& progress,
                                         const std::atomic<bool>& cancel);

// --- The current model and suggestions ----------------------------------------------------------

// The folder of "own-tags.json"; the first folder set stays.
void set_dir(const std::filesystem::path& folder);

// A copy of the current model: the one learnt last in this process, else the file's (read again
// on every call while there is no usable file). None without one.
[[nodiscard]] std::optional<OwnTags> current();

// Forgets the current model and deletes "own-tags.json" (the listened cache stays). Errors: Io
// when an existing file can't be deleted.
[[nodiscard]] Result<void> forget(const std::filesystem::path& data_dir);

// One suggested tag value.
struct Suggestion {
  metadata::Field field = metadata::Field::Genre;
  std::string value;
  music_model::Confidence confidence = music_model::Confidence::Medium;
  std::string reason;
  bool operator==(const Suggestion&) const = default;
};
QUOR_JSON_RECORD(Suggestion);

// The values the model suggests for a file's embedding: used layers scoring at least their
// threshold, best first, at most three per field.
[[nodiscard]] std::vector<Suggestion> suggestions(const OwnTags& model, std::span<const float> embedding);

}  // namespace quor_core::own_tags
