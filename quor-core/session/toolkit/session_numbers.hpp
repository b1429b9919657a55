// Numbers every session writer puts the same way: the session tempo as project files spell it,
// and a fader level as the linear gain the formats store.
//
//   out += fmt::format("TEMPO {} 4 4\n", session::session_tempo_text(92.5f));   // "92.5"
#pragma once

#include <optional>
#include <string>

namespace quor_core::session {

// The session tempo: rounded to three decimals in 32-bit floats and written shortest ("120",
// "92.5").
[[nodiscard]] std::string session_tempo_text(float tempo);

// A fader level in dB as a linear gain: none is unity, -100 dB or below silence, and anything
// above +6 dB is held at +6 dB.
[[nodiscard]] double linear_gain(std::optional<float> db);

}  // namespace quor_core::session
