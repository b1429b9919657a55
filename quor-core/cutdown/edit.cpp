/*
 * Gives the edit records their JSON form and reduces a full edit to the short summary offered to
 * the user. Each json_table overload builds one record description on its first call, tying keys
 * to struct members, and returns that same object from then on. The tables hold the key spelling
 * and the omission rules, while candidate_summary only moves values from one struct to the other.
 */
#include "quor-core/cutdown/edit.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown {

// The pointer has no name because only its type matters: it selects the overload. The table is a
// function-local static, so the returned reference outlives the call and concurrent first calls
// still build it once.
const json::Table& json_table(const Carry*) {
  // clang-format off
  static const json::Record<Carry> t = json::record<Carry>("Carry")
      .field<&Carry::pickup>("pickup")
      .field<&Carry::fill>("fill")
      .field<&Carry::finer>("finer");
  // clang-format on
  return t;
}

const json::Table& json_table(const Candidate*) {
  using C = Candidate;
  // clang-format off
  static const json::Record<C> t = json::record<C>("Candidate")
      .field<&C::segments>("segments")
      .field<&C::join_q>("join_q")
      .field<&C::score>("score")
      .field<&C::hook_at>("hook_at")
      .field<&C::lead_shift>("lead_shift")
      .field<&C::drum_shift>("drum_shift")
      .field<&C::carry>("carry")
      .field<&C::kind>("kind")
      .field<&C::end_kind>("end_kind")
      .field<&C::button>("button").omit_when_absent()
      .field<&C::button_bar>("button_bar").omit_when_absent()
      .field<&C::tail_kept>("tail_kept").omit_when_absent()
      .field<&C::tail_natural>("tail_natural").omit_when_absent()
      .field<&C::pad>("pad").omit_when_absent()
      .field<&C::confidence>("confidence").omit_when_absent()
      .field<&C::head_wait>("head_wait").omit_when_absent()
      .field<&C::head_through>("head_through").defaulted().omit_when_false()
      .field<&C::pickup>("pickup").omit_when_absent();
  // clang-format on
  return t;
}

// Keys are spelled out apart from the member names, so join_q is written "joinQ" here but "join_q"
// in Candidate, and renaming a member leaves the key unchanged.
const json::Table& json_table(const CandidateSummary*) {
  using S = CandidateSummary;
  // clang-format off
  static const json::Record<S> t = json::record<S>("CandidateSummary")
      .field<&S::segments>("segments")
      .field<&S::kind>("kind")
      .field<&S::confidence>("confidence")
      .field<&S::score>("score")
      .field<&S::join_q>("joinQ")
      .field<&S::vocal_shift>("vocalShift")
      .field<&S::hook_at>("hookAt")
      .field<&S::end_kind>("endKind")
      .field<&S::asked>("asked").defaulted().omit_when_false();
  // clang-format on
  return t;
}

const json::Table& json_table(const FinalHit*) {
  // clang-format off
  static const json::Record<FinalHit> t = json::record<FinalHit>("FinalHit")
      .field<&FinalHit::at>("at")
      .field<&FinalHit::fade_from>("fade_from")
      .field<&FinalHit::intact>("intact")
      .field<&FinalHit::ring_kept>("ring_kept").omit_when_absent()
      .field<&FinalHit::button>("button")
      .field<&FinalHit::ring_on>("ring_on").omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const Asked*) {
  // clang-format off
  static const json::Record<Asked> t = json::record<Asked>("Asked")
      .field<&Asked::say>("say")
      .field<&Asked::made_ending>("made_ending");
  // clang-format on
  return t;
}

CandidateSummary candidate_summary(const Candidate& c) {
  // The initializer is positional and must follow the member order of CandidateSummary. Swapping
  // kind and end_kind, both strings, would still compile. The edit's lead_shift lands in
  // vocal_shift.
  return CandidateSummary{c.segments, c.kind,     c.confidence.value_or("Unsure"),
                          c.score,    c.join_q,   c.lead_shift,
                          c.hook_at,  c.end_kind, false};
}

}  // namespace quor_core::cutdown
