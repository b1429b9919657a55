/*
 * Turns kept stretches, given as pairs of bar-line indices, into a Candidate, or returns the first
 * error it meets. The stretches are checked for order and range and merged where they touch, so
 * that each gap left between two of them is one join. Joins must accept every such join before its
 * score and shifts are stored. The start of the edit and its confidence come last, since
 * confidence rests on the stored scores.
 */
#include "quor-core/cutdown/deliver/hand_edit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quor-core/cutdown/joins.hpp"

namespace quor_core::cutdown::deliver {

namespace {

constexpr std::string_view kOutOfOrder = "That edit's bars don't run in order: press Find edits again.";

// Each phrase completes the sentence "The join at bar 9 → bar 17 ...", so it has to start with a
// verb. The reasons are matched by exact text, and one not listed here gets the level-jump
// wording.
std::string_view join_words(std::string_view why) {
  if (why == "edge") return "is at the very start or end";
  if (why == "energy drops") return "drops in energy";
  if (why == "tempo changes") return "changes tempo";
  if (why == "key doesn't match") return "changes key";
  if (why == "chords don't match") return "doesn't match in chords";
  if (why == "parts would drop out") return "would make parts drop out";
  if (why == "cuts a lead/vocal phrase") return "would cut a vocal or lead phrase";
  return "jumps in level in a way the music never does";
}

}  // namespace

Result<Candidate> custom_candidate(const Analysed& track, const Segments& segments) {
  const auto& map = track.map;
  const std::size_t lines = map.bars.size();
  // Fewer than two bar lines hold no bar, and stopping here also keeps the unsigned `lines - 1`
  // below from wrapping round at zero.
  if (segments.empty() || lines < 2) return std::unexpected(QuorError::message(std::string(kOutOfOrder)));
  // Stretches that touch play straight through: there is no join between them to check, and
  // checking one would refuse the edit as a join "at the very start or end".
  Segments kept;
  for (const auto& [start, end] : segments) {
    if (start >= end || end > lines - 1) return std::unexpected(QuorError::message(std::string(kOutOfOrder)));
    if (!kept.empty() && start < kept.back().second)
      return std::unexpected(QuorError::message(std::string(kOutOfOrder)));
    if (!kept.empty() && start == kept.back().second)
      kept.back().second = end;
    else
      kept.emplace_back(start, end);
  }

  const bool own_ending = kept.back().second == lines - 1 && map.ending.kind == "real ending";
  Joins joins(map, track.sim);
  Candidate c;
  c.segments = kept;
  c.kind = "your edit";
  c.end_kind = own_ending ? "real" : "button";
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const std::size_t out = kept[i].second;
    const std::size_t in = kept[i + 1].first;
    // The last join is marked when it enters no more than 8 bars before the ending's hit: with the
    // hit at bar 40, entering at 32 counts and at 31 doesn't. Adding 8 to `in` avoids an unsigned
    // subtraction that could wrap.
    const bool last = i + 2 == kept.size() && own_ending && in + 8 >= map.ending.hit_bar.value_or(0);
    const JoinCheck verdict = joins.check(out, in, last);
    if (!verdict.ok)
      return std::unexpected(QuorError::message(fmt::format(
          "The join at bar {} → bar {} {}: Zelv won't make it.", out + 1, in + 1, join_words(verdict.why))));
    c.join_q.push_back(verdict.score);
    c.lead_shift.push_back(joins.lead_shift(out, in));
    c.drum_shift.push_back(joins.drum_shift(out, in));
    c.carry.push_back(joins.carry(out, in));
  }
  const std::size_t first = kept.front().first;
  // An empty `head` means no wait was found, which sets `head_through`; a wait of zero is a found
  // one and leaves it false.
  const std::optional<double> head =
      first == map.intro_bar ? std::optional<double>(0.0) : joins.head_wait(first);
  if (head && *head > 0) c.head_wait = *head;
  c.head_through = !head;
  // A single stretch has no scores, so it is never weak, and a score of exactly 0.7 isn't either.
  const bool weak = std::ranges::any_of(c.join_q, [](double q) { return q < 0.7; });
  c.confidence = !weak && map.grid ? "Likely" : "Unsure";
  return c;
}

}  // namespace quor_core::cutdown::deliver
