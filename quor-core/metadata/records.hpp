// Small metadata records sent to the interface: a problem found with one field's value, and the
// kind of tag container a file has.
#pragma once

#include <cstdint>
#include <string>

#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/field.hpp"

namespace quor_core::metadata {

// Only written, compact: {"field": ..., "message": ...}.
struct Problem {
  Field field = Field::Title;
  std::string message;  // a sentence for the user
  friend bool operator==(const Problem&, const Problem&) = default;
};
QUOR_JSON_RECORD(Problem);

// "wav", "aiff", "mp3", "flac", "oggVorbis", "mp4"; only written (a file without one: null).
enum class TagFormat : std::uint8_t { Wav, Aiff, Mp3, Flac, OggVorbis, Mp4 };
QUOR_JSON_ENUM(TagFormat);

}  // namespace quor_core::metadata
