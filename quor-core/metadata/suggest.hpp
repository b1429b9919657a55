// Suggested metadata for one audio file: what the sound tagger heard (genres, moods, instruments,
// singing), the music model's genre and mood guesses when it is installed, the user's own learnt
// tags, the measured tempo and key, and the version the file's name shows. Each suggestion carries
// a confidence and one sentence saying where it came from; nothing is written.
//
//   QUOR_TRY(auto list, suggest::suggest(path));   // [{"field":"bpm","value":"120",...}, ...]
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/tagging/own_tags.hpp"

namespace quor_core::metadata::suggest {

// {"field", "value", "confidence", "reason"}.
using Suggestion = own_tags::Suggestion;

// From the sound tagger's class scores (by position in its class list; positions past the end
// are not heard): up to three genres, two moods, six instruments (a label passed over when a
// longer one ending in it was heard too), and "With vocals" when singing scored 0.5 or more.
[[nodiscard]] std::vector<Suggestion> from_tags(std::span<const float> scores);

// The music model's genre guesses then its mood guesses, each with its own confidence.
[[nodiscard]] std::vector<Suggestion> from_style(const music_model::Style& style);

// Listens to the file and gathers the suggestions in order: tagger, music model (replacing the
// tagger's genres and moods), own tags, tempo, key, version type. A missing model or own-tag set
// leaves its part out. Errors: those of identifying, opening and decoding the file; InvalidAudio
// "no sample rate".
[[nodiscard]] Result<std::vector<Suggestion>> suggest(const std::filesystem::path& path);

namespace internal {
// `list` without the suggestions the user's own tags repeat (same field, value alike but for
// ASCII case), the own tags placed before its first genre, mood or instrumentation suggestion.
[[nodiscard]] std::vector<Suggestion> with_own_tags(std::vector<Suggestion> list,
                                                    const std::vector<Suggestion>& own);
}  // namespace internal

}  // namespace quor_core::metadata::suggest
