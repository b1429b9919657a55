/*
 * Lets each usable vote stand as the candidate tempo in turn, gathers the votes that match it, and
 * keeps the strongest resulting family. best_tempo_family filters the votes and sums their weight
 * once, so the shares of all families have the same denominator. The work grows with the square of
 * the number of votes.
 */
#include "quor-core/review/families.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "quor-core/review/ordering.hpp"

namespace quor_core::review {
namespace {

constexpr float kOctaveSlack = 0.021479707f;  // log2(1.015)

bool usable(const TempoVote& v) { return std::isfinite(v.bpm) && v.bpm > 0.0f; }

// True when `later` should replace `best`: `best` is not greater than it.
bool replaces(const TempoFamily& best, const TempoFamily& later) {
  if (total_less(later.weight, best.weight)) return false;
  if (total_less(best.weight, later.weight)) return true;
  if (best.candidate_named != later.candidate_named) return later.candidate_named;
  // On a full tie this returns true, so the later candidate takes over and the result depends on
  // the order of the votes.
  return !total_less(later.candidate_weight, best.candidate_weight);
}

}  // namespace

bool in_family(float candidate, float vote) noexcept {
  if (!(vote > 0.0f)) return false;
  const float l = std::log2(candidate / vote);
  const float n = std::round(l);  // halves away from zero
  // For 100 against 49.5, log2 is about 1.0145, which is 0.0145 from 1 and inside the slack; 120
  // against 123 is about 0.036 from 0 and outside it.
  return std::fabs(l - n) <= kOctaveSlack;
}

TempoFamily tempo_family(std::span<const TempoVote> votes, float total, const TempoVote& candidate) {
  TempoFamily family;
  family.bpm = candidate.bpm;
  family.candidate_weight = candidate.weight;
  family.candidate_named = candidate.named;
  family.weight = -0.0f;
  family.mean = std::numeric_limits<float>::quiet_NaN();
  family.share = 0.0f;
  if (votes.empty() || !(candidate.bpm > 0.0f)) return family;
  const float c = candidate.bpm;
  float weight = -0.0f;
  float sum = 0.0f;
  for (const auto& d : votes) {
    if (!in_family(c, d.bpm)) continue;
    weight += d.weight;
    // Doubles or halves the vote into the candidate's octave: 49.5 against 100 is below 75, so it
    // becomes 99.
    float f = d.bpm;
    while (f < 0.75f * c) f = f + f;
    while (f > 1.5f * c) f = f * 0.5f;
    sum += f * d.weight;
    family.named = family.named || d.named;
    ++family.members;
    if (d.named) ++family.named_members;
  }
  if (family.members == 0) return family;
  family.weight = weight;
  family.mean = sum / weight;
  family.share = weight / total;
  return family;
}

std::optional<TempoFamily> best_tempo_family(std::span<const TempoVote> votes) {
  std::vector<TempoVote> kept;
  for (const auto& v : votes)
    if (usable(v)) kept.push_back(v);
  if (kept.empty()) return std::nullopt;
  float total = 0.0f;
  for (const auto& v : kept) total += v.weight;
  if (!(total > 0.0f)) return std::nullopt;
  std::optional<TempoFamily> best;
  for (const auto& candidate : kept) {
    TempoFamily family = tempo_family(kept, total, candidate);
    if (!best || replaces(*best, family)) best = family;
  }
  if (!best || !(best->weight > 0.0f)) return std::nullopt;
  return best;
}

}  // namespace quor_core::review
