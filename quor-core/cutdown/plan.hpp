// The cutdown engine's edit records: an edit of a track (`Candidate`), its short summary as offered
// on the Cutdowns screen (`CandidateSummary`), what became of the song's final hit (`FinalHit`)
// and what the user asked for (`Asked`). Keys of the edit and its parts are snake case; the
// summary's are camel case, as the screen reads them.
//
// Planning: from a song-structure map and its bar similarity table, the edits of one length that
// keep a whole hook phrase and whose joins all pass, ranked, with up to three picks, or one
// sentence saying why none can be made.
//
//   auto text = json::write(summary);   // {"segments":[[0,8],[24,32]],"kind":...}
//   auto [plan, all] = cutdown::plan_for_length(map, sim, 4, 30.0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown {

// The stretches of a track an edit is made of, as [start, end] pairs, in the edit's order.
using Segments = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// What a join carries across: three flags, always written.
struct Carry {
  bool pickup = false;
  bool fill = false;
  bool finer = false;
  friend bool operator==(const Carry&, const Carry&) = default;
};
QUOR_JSON_RECORD(Carry);

// One edit. The first nine keys are always written; the optional measures only when they have a
// value, "head_through" only when true. Written only.
struct Candidate {
  Segments segments;
  std::vector<double> join_q;
  double score = 0;
  double hook_at = 0;
  std::vector<double> lead_shift;
  std::vector<double> drum_shift;
  std::vector<Carry> carry;  // one per join
  std::string kind;
  std::string end_kind;
  std::optional<double> button;
  std::optional<std::uint64_t> button_bar;
  std::optional<double> tail_kept;
  std::optional<double> tail_natural;
  std::optional<double> pad;
  std::optional<std::string> confidence;
  std::optional<double> head_wait;
  bool head_through = false;
  std::optional<double> pickup;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
QUOR_JSON_RECORD(Candidate);

// An edit as offered. Eight keys always; "asked":true only when the edit was made on request.
struct CandidateSummary {
  Segments segments;
  std::string kind;
  std::string confidence;
  double score = 0;
  std::vector<double> join_q;
  std::vector<double> vocal_shift;
  double hook_at = 0;
  std::string end_kind;
  bool asked = false;
  friend bool operator==(const CandidateSummary&, const CandidateSummary&) = default;
};
QUOR_JSON_RECORD(CandidateSummary);

// The summary of an edit as offered: "Unsure" when it has no confidence label, `asked` false.
[[nodiscard]] CandidateSummary candidate_summary(const Candidate& c);

// The song's final hit in an edit: "at" and "fade_from" written as null when absent, the two ring
// measures left out when absent.
struct FinalHit {
  std::optional<double> at;
  std::optional<double> fade_from;
  bool intact = false;
  std::optional<double> ring_kept;
  bool button = false;
  std::optional<double> ring_on;
  friend bool operator==(const FinalHit&, const FinalHit&) = default;
};
QUOR_JSON_RECORD(FinalHit);

// What the user asked for when an edit was made on request.
struct Asked {
  std::string say;
  bool made_ending = false;
  friend bool operator==(const Asked&, const Asked&) = default;
};
QUOR_JSON_RECORD(Asked);

// Rows of a square bar-by-bar table.
using BarMatrix = std::vector<std::vector<double>>;

// The plan of one length. `refusal` is present only when `picks` is empty.
struct Plan {
  std::vector<Candidate> picks;
  std::vector<std::string> notes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hook_phrases;
  std::vector<Candidate> pool;  // the best 24, in rank order
  std::optional<std::string> refusal;
  double length = 0;
  std::uint64_t bar_step = 1;
  std::uint64_t phrase_bars = 0;
  std::uint64_t found = 0;
  std::map<std::string, std::uint64_t> reasons;
};

struct Planned {
  Plan plan;
  std::vector<Candidate> candidates;  // every passing edit, in rank order
};

// Plans edits of `length` seconds on a cut grid of `bar_step` bars (0 is taken as 1), ending on the
// song's own ending or, with `button`, on a bar line left to ring. Never fails: what can't be made
// is a refusal. A map or table that breaks the map's invariants is refused the same way.
[[nodiscard]] Planned plan_scored(const arrange::StructureMap& map, const BarMatrix& sim,
                                  std::uint64_t bar_step, bool button, double length);

// The song's own ending when it has a real one and an edit fits it, else a button ending.
[[nodiscard]] Planned plan_for_length(const arrange::StructureMap& map, const BarMatrix& sim,
                                      std::uint64_t bar_step, double length);

// Button edits only; the plan alone.
[[nodiscard]] Plan plan_button(const arrange::StructureMap& map, const BarMatrix& sim, std::uint64_t bar_step,
                               double length);

// The stretches of the hook short enough to build an edit of `length` around, and the phrase
// length in bars they were cut to (0 when whole hook sections serve). Empty without a hook; the
// map's hook sections must lie within its sections.
struct HookPhrases {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> phrases;
  std::uint64_t bars = 0;
};
[[nodiscard]] HookPhrases hook_phrases(const arrange::StructureMap& map, double length);

// A length for people: 30, 22.5, inf.
[[nodiscard]] std::string secs_text(double seconds);

}  // namespace quor_core::cutdown
