// The sample format written audio is stored in. The WAV writer, the conversion, the session
// builds, stems runs and fixes all name it, so it sits below every one of them.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::build {

// The sample format of written audio: "i16", "i24", "f32".
enum class PcmFormat : std::uint8_t { i16, i24, f32 };
QUOR_JSON_ENUM(PcmFormat);

}  // namespace quor_core::build
