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
#include <vector>

#include "quor-core/error.hpp"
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

}  // namespace quor_core::music_model
