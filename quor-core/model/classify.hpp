// What a sound is in instrument terms: its group and instrument, how sure that is, and what the
// judgement rests on (the file's name, the studio's own terms, the sound itself, the user).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::classify {

enum class LabelSource : std::uint8_t { Filename, UserLexicon, Audio, User, None };
QUOR_JSON_ENUM(LabelSource);

struct Classification {
  lexicon::Group group = lexicon::Group::Unknown;
  std::optional<std::string> instrument;
  music_model::Confidence confidence = music_model::Confidence::Low;
  LabelSource source = LabelSource::None;
  std::optional<std::string> matched;  // the word or label the judgement matched
  bool operator==(const Classification&) const = default;
};
QUOR_JSON_RECORD(Classification);

}  // namespace quor_core::classify
