// The stem groups a stems layout is made of, the output stems and alternate mixes a stems request
// asks for, and the checks a stems run reports back (sum peaks and null tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace quor_core::stem_mix
