// The record of a made cutdown for one length (`Made`, also known to the commands as the length's
// outcome): the edit, the measures of every join, the result per mix type, the judge's verdicts,
// the final hit and what was asked. Snake-case keys. Written only, compactly for the interface and
// with sorted keys in the cutdown record file of a delivery.
//
//   auto shown = json::write(made);                                  // "length" first
//   auto kept = json::write(made, json::Layout::PrettySorted);       // "asked"/"candidate" first
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/judge/judge.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::cutdown::render {

// Where the strongest onset sits, for an edit point; built with the structure toolkit, which the
// beat grid also places its hits with.
using arrange::dsp::attack_time;

// The measures of one join; all fourteen keys are always written.
struct Join {
  double edit_at = 0;
  double step = 0;
  double ref_step = 0;
  bool click = false;
  double level_step = 0;
  double natural_out = 0;
  double natural_in = 0;
  double level_err = 0;
  bool level_ok = false;
  double tone = 0;
  double tone_natural = 0;
  bool tone_ok = false;
  double tail = 0;
  bool vocal_chop = false;
  friend bool operator==(const Join&, const Join&) = default;
};
QUOR_JSON_RECORD(Join);

// The result for one mix type; written as the second value of a [name, result] pair.
struct MixTypeResult {
  bool made = false;
  std::optional<std::string> why;
  bool joins_ok = false;
  std::vector<Join> joins;
  friend bool operator==(const MixTypeResult&, const MixTypeResult&) = default;
};
QUOR_JSON_RECORD(MixTypeResult);

// One length's made cutdown. "refused", "candidate" and "final_hit" are written as null when
// absent; "judge", "peak_db" and "asked" are left out when absent, "passed_over" and "facts" when
// empty.
struct Made {
  double length = 0;
  std::optional<std::string> refused;
  std::uint64_t candidate_rank = 0;
  std::optional<Candidate> candidate;
  std::vector<Join> joins;
  std::vector<std::string> fixes;
  std::optional<FinalHit> final_hit;
  std::uint64_t samples = 0;
  std::uint32_t rate = 0;
  std::vector<std::pair<std::string, MixTypeResult>> mix_types;
  std::optional<judge::JudgedEdit> judge;
  std::vector<std::string> passed_over;
  std::vector<std::string> facts;
  std::optional<double> peak_db;
  std::optional<Asked> asked;
  friend bool operator==(const Made&, const Made&) = default;
};
QUOR_JSON_RECORD(Made);

}  // namespace quor_core::cutdown::render

namespace quor_core::cutdown {
// The commands call a made cutdown the outcome of a length.
using LengthOutcome = render::Made;
}  // namespace quor_core::cutdown
