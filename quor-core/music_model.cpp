/*
 * Describes the confidence words and the style records to the JSON layer. The field order matters
 * twice: it is the order of writing, and a guess given as an array is matched to it by position.
 */
#include "quor-core/music_model.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::music_model {

const json::Enum& json_enum(const Confidence*) {
  static const json::Enum e("Confidence", {"low", "medium", "high"});
  return e;
}

const json::Table& json_table(const StyleGuess*) {
  // No field is defaulted, so a guess without a label fails to read.
  static const json::Record<StyleGuess> t = json::record<StyleGuess>("StyleGuess")
                                                .field<&StyleGuess::label>("label")
                                                .field<&StyleGuess::score>("score")
                                                .field<&StyleGuess::confidence>("confidence");
  return t;
}

const json::Table& json_table(const Style*) {
  static const json::Record<Style> t =
      json::record<Style>("Style").field<&Style::genres>("genres").field<&Style::moods>("moods");
  return t;
}

}  // namespace quor_core::music_model
