// The stem groups a mix is split into. Stems runs name them in their layouts and the tags of the
// files they make list them, so both the stems and the metadata subsystems use this one type.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::stem_mix {

// "drums", "percussion", "bass", "keys", "guitars", "synths", "stringsBrass", "vocals", "fx",
// "other"; exact words only.
enum class StemKind : std::uint8_t {
  Drums,
  Percussion,
  Bass,
  Keys,
  Guitars,
  Synths,
  StringsBrass,
  Vocals,
  Fx,
  Other
};
QUOR_JSON_ENUM(StemKind);

}  // namespace quor_core::stem_mix
