// What Zelv learns from the cutdowns the user keeps: the choice log "cutdown-choices.jsonl" (one
// compact record per line: the shapes of the edits offered for one length and the one kept), the
// shape of an edit (its kind with the bar numbers taken out), and the taste built from the log
// that nudges the score of each shape when the edits of one length are ranked.
//
//   auto taste = learn::Taste::from_records(learn::load(path));
//   double key = candidate.score + taste.nudge(learn::shape_of(candidate.kind));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::learn {

// The most records the choice log keeps; older ones are dropped.
inline constexpr std::size_t kMaxChoices = 2000;

// Every key is required; a line that fails to read is no choice record.
struct ChoiceRecord {
  std::int64_t at_unix = 0;          // Unix seconds; 0 when the clock reads earlier than 1970
  double length = 0;                 // seconds
  std::vector<std::string> offered;  // shapes of the edits offered, in the order offered
  std::string chosen;                // shape of the edit kept
  std::uint64_t rank = 0;            // position of the kept edit among those offered, from 0
  bool nudged = false;
  friend bool operator==(const ChoiceRecord&, const ChoiceRecord&) = default;
};
QUOR_JSON_RECORD(ChoiceRecord);

// One line of the log as a record: an object with the six keys (others ignored, a key given twice
// refused) or an array of the six values; none when it does not read.
[[nodiscard]] std::optional<ChoiceRecord> read_line(std::string_view line);

// Every record of the log, oldest first; lines that do not read are skipped. Never fails: a
// missing or unreadable log has none.
[[nodiscard]] std::vector<ChoiceRecord> load(const std::filesystem::path& log);

// Adds `records` in order, keeping the newest kMaxChoices (see logs::add). An empty list touches
// nothing. Errors: Io at the folder or the log; Internal when a record cannot be written as JSON.
[[nodiscard]] Result<void> record(const std::filesystem::path& log, const std::vector<ChoiceRecord>& records);

// The shape of an edit from its kind: trailing " (fade)" removed, then each " → " piece that
// starts with "from bar" becomes "from a later bar" and each of at least five bytes starting with
// "bars " becomes "a middle stretch".
//
//   shape_of("hook first → bars 9-16 → from bar 41 (fade)")
//       // "hook first → a middle stretch → from a later bar"
[[nodiscard]] std::string shape_of(std::string_view kind);

// How often each shape was chosen and offered. The empty taste never changes a score.
struct Taste {
  struct Counts {
    std::uint64_t chosen = 0;
    std::uint64_t offered = 0;
  };
  std::map<std::string, Counts> counts;  // ordered by the shape's bytes
  std::size_t records = 0;

  [[nodiscard]] static Taste from_records(const std::vector<ChoiceRecord>& records);
  // The score adjustment for a shape, within -0.6 ... +0.6; 0 below five records or for a shape
  // the log never saw.
  [[nodiscard]] double nudge(std::string_view shape) const;
};

// Re-orders a plan's candidates (and its passed-over ones, when more than one) by score plus the
// nudge of their shape, highest first, equal keys keeping their order. True when the candidates'
// order changed. Nothing moves with four records or fewer.
bool rerank(std::vector<Candidate>& candidates, std::vector<Candidate>& passed_over, const Taste& taste);

}  // namespace quor_core::cutdown::learn
