// Tempo families: detectors and names often disagree by a factor of two, so a candidate tempo
// gathers every vote within about 1.5 % of it times a power of two, folded to its octave. The
// heaviest family (then a named candidate, then the heavier candidate, then the later one) gives
// the session tempo. All arithmetic is in single precision.
//
//   auto best = review::best_tempo_family(votes);   // none: no usable vote
//   if (best) use(best->mean);
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quor_core::review {

struct TempoVote {
  float bpm = 0;
  float weight = 0;
  bool named = false;  // the tempo was recorded for the file, not detected
};

struct TempoFamily {
  float mean = 0;    // members' weighted mean, folded to the candidate's octave
  float share = 0;   // weight over the weight of all votes
  float weight = 0;  // the members' summed weight (-0.0 for an empty family)
  bool named = false;
  float bpm = 0;  // the candidate's own tempo
  std::uint32_t members = 0;
  std::uint32_t named_members = 0;
  float candidate_weight = 0;
  bool candidate_named = false;
};

// Whether `vote` lies within 1.5 % of `candidate` times a power of two (and is above 0).
[[nodiscard]] bool in_family(float candidate, float vote) noexcept;

// The family of `candidate` among `votes`, with `total` the weight of all votes. Empty (weight
// -0.0, mean NaN, share 0) when no vote qualifies or the candidate's tempo is not above 0.
[[nodiscard]] TempoFamily tempo_family(std::span<const TempoVote> votes, float total,
                                       const TempoVote& candidate);

// The winning family. Votes whose tempo is not a finite number above 0 take no part (they
// would only yield empty families and a tempo that is not a number); none when no vote is
// left or the weight of those left is not above 0.
[[nodiscard]] std::optional<TempoFamily> best_tempo_family(std::span<const TempoVote> votes);

}  // namespace quor_core::review
