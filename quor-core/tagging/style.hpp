// Genre and mood guesses of a piece of music, and what the user says about them. A file is read
// as 48 kHz mono (at most a minute), one 10-second window from its middle goes through the music
// model's front end and network into a 512-value embedding, and each task's labels are scored
// against it; at most three guesses per task are kept, each graded. The user's confirmations,
// corrections and clearings of a guess are appended to "style-feedback.jsonl" in the data folder.
//
//   auto style = music_model::style_of_file(path, features.mood_cues);   // none without a model
//   QUOR_TRY_VOID(music_model::record_feedback(data_dir, feedback));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/tagging/music.hpp"

namespace quor_core::music_model {

inline constexpr std::uint32_t kListenRate = 48000;
inline constexpr std::uint64_t kListenSeconds = 60;
inline constexpr std::size_t kWindow = 480000;  // ten seconds

// At most `seconds` × 48,000 mono samples at 48 kHz from the start of the file; none when the
// file can't be opened or decoded, says no sample rate, or gives no sample.
[[nodiscard]] std::optional<std::vector<float>> read_mono(const std::filesystem::path& path,
                                                          std::uint64_t seconds);

// The unit-length 512-value embedding of `windows` windows of the samples (one from the middle
// for every caller). Errors: the network's.
[[nodiscard]] Result<std::vector<float>> embed(const MusicModel& model, std::span<const float> samples,
                                               std::uint64_t windows);
// One window's stretched frames (exactly 1,024 × 64 values) through the network. Errors:
// "Shape product must be equal to data length" for another count; the network's.
[[nodiscard]] Result<std::vector<float>> embed_mel(const MusicModel& model, std::span<const float> frames);

// Frames of 64 values resampled in time to `count` frames by cubic convolution; a copy when
// there is nothing to do.
[[nodiscard]] std::vector<float> stretch(std::span<const float> frames, std::uint64_t count);

[[nodiscard]] std::vector<float> softmax(std::span<const float> values);

// Label scores of one task, best first, not yet graded: from the task's trained layer (with the
// cues) or from the label file. None when that source doesn't know the task.
[[nodiscard]] std::optional<std::vector<StyleGuess>> classify_with(const MusicModel& model,
                                                                   std::span<const float> embedding,
                                                                   std::string_view task, bool use_layer,
                                                                   std::span<const float> cues);
// Zero-shot scores of the text bank (or the label file) mixed with the trained layer's shares by
// `weight`, best first. None when neither the text tasks nor the label file know the task.
[[nodiscard]] std::optional<std::vector<StyleGuess>> scores_mixed_with(const MusicModel& model,
                                                                       std::span<const float> embedding,
                                                                       std::string_view task, float weight,
                                                                       std::span<const float> cues);

// The kept guesses of a task ("genre" or "mood"): the best and up to two more scoring at least
// 0.35 of it, each graded.
[[nodiscard]] std::vector<StyleGuess> style_guesses(const MusicModel& model, std::span<const float> embedding,
                                                    std::span<const float> cues, std::string_view task);

[[nodiscard]] Confidence confidence_of(std::string_view task, std::string_view label, float score);

// The style of a file with the process-wide model; none without a model, samples or embedding.
[[nodiscard]] std::optional<Style> style_of_file(const std::filesystem::path& path,
                                                 std::span<const float> cues);

// One act of the user on the genre or mood of a file.
struct StyleFeedback {
  std::string task;                  // "genre" or "mood"
  std::string action;                // "confirmed", "corrected" or "cleared"
  std::optional<std::string> value;  // what the user confirmed or chose
  std::vector<StyleGuess> guesses;   // what the interface showed
  std::optional<std::string> file;
  std::optional<std::string> folder;
  std::int64_t at_unix = 0;
  bool operator==(const StyleFeedback&) const = default;
};
QUOR_JSON_RECORD(StyleFeedback);

inline constexpr std::string_view kFeedbackFile = "style-feedback.jsonl";
// Why `record_feedback` refuses a task or action it doesn't know.
inline constexpr std::string_view kNotFeedback = "not a genre or mood confirmation";

// Appends the record, its value cleaned and stamped with the current time, as one line of the
// folder's "style-feedback.jsonl" (folder and file made when missing). Errors: Io "not a genre or
// mood confirmation" for another task or action (nothing written); Io of the folder or file.
[[nodiscard]] Result<void> record_feedback(const std::filesystem::path& data_dir,
                                           const StyleFeedback& feedback);

// Every readable record of the folder's file, in order; empty when the file can't be read.
[[nodiscard]] std::vector<StyleFeedback> read_feedback(const std::filesystem::path& data_dir);

// The text people see for a genre or mood label ("hip hop" shows as "Hip Hop").
[[nodiscard]] std::string display(std::string_view label);

}  // namespace quor_core::music_model
