/*
 * Spells a tempo as text and turns a fader level in decibels into a linear factor, each from its
 * argument alone.
 */
#include "quor-core/session/toolkit/session_numbers.hpp"

#include <algorithm>
#include <cmath>

#include "quor-core/base/numbers.hpp"

namespace quor_core::session {

std::string session_tempo_text(float tempo) {
  return numbers::shortest_text(numbers::round_half_away(tempo, 3));
}

double linear_gain(std::optional<float> db) {
  if (!db) return 1.0;
  if (*db <= -100.0f) return 0.0;
  // Amplitude decibels: -6 gives 10^(-0.3), about 0.501.
  return std::pow(10.0, std::min(static_cast<double>(*db), 6.0) / 20.0);
}

}  // namespace quor_core::session
