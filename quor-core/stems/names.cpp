/*
 * Builds the names used in a stems delivery. stem_name joins a padded number, the cleaned track
 * name and the texts of tempo_text and key_text when those values exist. free_wav_name keeps its
 * state in the caller's list, so names that must stay apart have to share one list.
 */
#include "quor-core/stems/names.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "fmt/format.h"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::stems {

std::string tempo_text(float tempo) {
  const double value = tempo;
  const double whole = std::round(value);  // halves away from zero
  // 119.96 is 0.04 from 120 and gives "120"; 119.94 gives "119.9". The zero test turns a rounded
  // -0.0 into 0.0, which would otherwise print as "-0".
  if (std::abs(value - whole) < 0.05) return fmt::format("{:.0f}", whole == 0.0 ? 0.0 : whole);
  return fmt::format("{:.1f}", value);
}

std::string key_text(const lexicon::MusicalKey& key) {
  return key.tonic + (key.mode == lexicon::Mode::Minor ? "min" : "maj");
}

std::string stem_name(std::uint64_t index, unsigned digits, std::string_view name, std::optional<float> tempo,
                      const std::optional<lexicon::MusicalKey>& key) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  // The cap keeps the width within the int range fmt accepts for a width given as an argument;
  // beyond that it throws.
  auto out = fmt::format("{:0{}}_{}", index, std::min(digits, 65535U), build::safe_name(spaced));
  if (tempo) fmt::format_to(std::back_inserter(out), "_{}", tempo_text(*tempo));
  // The key comes as the user typed it, so it is cleaned like the name.
  if (key) fmt::format_to(std::back_inserter(out), "_{}", build::safe_name(key_text(*key)));
  return out;
}

std::string free_wav_name(std::string_view prefix, std::string_view base, std::vector<std::string>& taken) {
  const auto is_taken = [&](const std::string& name) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return text::ascii_iequal(t, name); });
  };
  std::string name = fmt::format("{}{}.wav", prefix, base);
  for (std::uint64_t n = 2; is_taken(name); ++n) name = fmt::format("{}{} {}.wav", prefix, base, n);
  taken.push_back(name);
  return name;
}

}  // namespace quor_core::stems
