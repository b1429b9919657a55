// The cutdown engine's edit records: an edit of a track (`Candidate`), its short summary as offered
// on the Cutdowns screen (`CandidateSummary`), what became of the song's final hit (`FinalHit`)
// and what the user asked for (`Asked`). Keys of the edit and its parts are snake case; the
// summary's are camel case, as the screen reads them.
//
// A bar-by-bar similarity table (`BarMatrix`) is shared by the planner and the join checker.
//
//   auto text = json::write(candidate_summary(edit));   // {"segments":[[0,8],[24,32]],"kind":...}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"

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

}  // namespace quor_core::cutdown
