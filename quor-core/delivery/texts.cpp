/*
 * Turns times, levels, channel counts and lists into the wording of findings. Decimals go through
 * numbers::fixed_text with halves away from zero, so a time and a level round alike. The functions
 * share no state and can be called in any order.
 */
#include "quor-core/delivery/texts.hpp"

#include <cmath>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"

namespace quor_core::delivery {

std::string mmss(double secs) {
  // Rounding comes before the split so that a carry reaches the minutes: 119.95 becomes 120.0,
  // then 2 minutes and 0.0.
  const double rounded = numbers::round_half_away(secs, 1);
  const double minutes = std::floor(rounded / 60.0);
  double rest = rounded - 60.0 * minutes;
  if (rest < 0) rest = 0;
  std::string seconds = numbers::fixed_text(rest, 1, numbers::Rounding::HalfAwayFromZero);
  // A remainder a hair under 60 after the subtraction would still read "60.0": carry it.
  double whole_minutes = minutes;
  if (seconds == "60.0") {
    whole_minutes += 1;
    seconds = "0.0";
  }
  // "5.0" has three characters and becomes "05.0".
  if (seconds.size() < 4) seconds.insert(0, 4 - seconds.size(), '0');
  return fmt::format("{}:{}", static_cast<std::uint64_t>(whole_minutes < 0 ? 0 : whole_minutes), seconds);
}

std::string dec(double value, int places) {
  return numbers::fixed_text(value, places, numbers::Rounding::HalfAwayFromZero);
}

std::string signed_dec(double value, int places) {
  return numbers::fixed_text(value, places, numbers::Rounding::HalfAwayFromZero, true);
}

std::string channels_text(std::uint64_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return fmt::format("{} channels", channels);
}

std::string or_list(const std::vector<std::string>& items) {
  if (items.empty()) return "any";
  if (items.size() == 1) return items.front();
  std::string out;
  // Stops before the last item, which is joined with "or".
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " or " + items.back();
}

}  // namespace quor_core::delivery
