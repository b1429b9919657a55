// The output stems and alternate mixes a stems request asks for (groups of `StemKind`), the
// checks a stems run reports back (sum peaks and null tests), and the built-in alternate mixes
// and the percussion test that sort stems into groups by name.
//
//   stem_mix::is_percussion("Congas L");           // true
//   stem_mix::alternate("underscore")->groups;     // bass, keys, guitars, synths, ... other
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/stem_kind.hpp"

namespace quor_core::stem_mix {

// One output stem of a layout; both keys required.
struct OutStem {
  std::string name;
  std::vector<StemKind> groups;
  friend bool operator==(const OutStem&, const OutStem&) = default;
};
QUOR_JSON_RECORD(OutStem);

// One alternate mix; "withoutLead" false and "compareWith" none when missing.
struct AltMix {
  std::string name;
  std::vector<StemKind> groups;
  bool without_lead = false;
  std::optional<std::string> compare_with;
  friend bool operator==(const AltMix&, const AltMix&) = default;
};
QUOR_JSON_RECORD(AltMix);

// A summed file's peak check; only written.
struct SumCheck {
  std::string file;
  double peak_dbfs = 0;
  std::uint64_t over_samples = 0;
  std::vector<std::pair<double, double>> over_spans;  // [start, end] in seconds
  std::string said;
  friend bool operator==(const SumCheck&, const SumCheck&) = default;
};
QUOR_JSON_RECORD(SumCheck);

// A null test's outcome in words; only written.
struct NullSaid {
  std::string what;
  std::optional<double> residual_db;
  std::optional<bool> passed;
  std::string said;
  friend bool operator==(const NullSaid&, const NullSaid&) = default;
};
QUOR_JSON_RECORD(NullSaid);

// Whether some whole word of `name` (lower-cased, split at every character that is neither a
// letter nor a digit) names a percussion instrument: "Shaker Loop" yes, "Percussive" no.
[[nodiscard]] bool is_percussion(std::string_view name);

// The built-in alternate mix of this exact key ("fullMix", "instrumental", "underscore",
// "noDrums", "noLead", "drumsAndBass", "rhythm", "sparse"); none for any other text.
[[nodiscard]] std::optional<AltMix> alternate(std::string_view key);

}  // namespace quor_core::stem_mix
