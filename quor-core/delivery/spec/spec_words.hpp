// The small vocabularies of a delivery specification that other records share: how severe a
// rule's failure is (the values of the severity map, and the severity of each rule result) and
// the file formats a specification can ask for (also the format of a delivered file's facts).
// Both are written as their words in a JSON string; readers also take a one-key object whose key
// is the word and whose value is null.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::spec {

// "mustPass", "warningOnly".
enum class Severity : std::uint8_t { MustPass, WarningOnly };
QUOR_JSON_ENUM(Severity);

// "wav", "aiff", "flac", "mp3", "m4a", "ogg"; exact lower-case words only.
enum class FileFormat : std::uint8_t { Wav, Aiff, Flac, Mp3, M4a, Ogg };
QUOR_JSON_ENUM(FileFormat);

}  // namespace quor_core::delivery::spec
