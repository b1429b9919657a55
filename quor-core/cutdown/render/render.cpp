/*
 * Maps the made-cutdown records to JSON by tying each key to a struct member. The order of the
 * field calls is the key order of the compact output, while the sorted layout ignores it.
 */
#include "quor-core/cutdown/render/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::render {

// The pointer argument only selects the overload and is not read. The table is a function-local
// static, built on the first call, so the returned reference stays valid for later callers.
const json::Table& json_table(const Join*) {
  // clang-format off
  static const json::Record<Join> t = json::record<Join>("Join")
      .field<&Join::edit_at>("edit_at")
      .field<&Join::step>("step")
      .field<&Join::ref_step>("ref_step")
      .field<&Join::click>("click")
      .field<&Join::level_step>("level_step")
      .field<&Join::natural_out>("natural_out")
      .field<&Join::natural_in>("natural_in")
      .field<&Join::level_err>("level_err")
      .field<&Join::level_ok>("level_ok")
      .field<&Join::tone>("tone")
      .field<&Join::tone_natural>("tone_natural")
      .field<&Join::tone_ok>("tone_ok")
      .field<&Join::tail>("tail")
      .field<&Join::vocal_chop>("vocal_chop");
  // clang-format on
  return t;
}

const json::Table& json_table(const MixTypeResult*) {
  // clang-format off
  static const json::Record<MixTypeResult> t = json::record<MixTypeResult>("MixTypeResult")
      .field<&MixTypeResult::made>("made")
      .field<&MixTypeResult::why>("why")
      .field<&MixTypeResult::joins_ok>("joins_ok")
      .field<&MixTypeResult::joins>("joins");
  // clang-format on
  return t;
}

// Optionals without an omit rule, such as `refused`, are written as null when absent, and `joins`
// and `fixes` keep their keys even when empty. A member added to Made needs its own field call
// here to be written, with an omit rule if its key should disappear when there is nothing to say.
const json::Table& json_table(const Made*) {
  // clang-format off
  static const json::Record<Made> t = json::record<Made>("Made")
      .field<&Made::length>("length")
      .field<&Made::refused>("refused")
      .field<&Made::candidate_rank>("candidate_rank")
      .field<&Made::candidate>("candidate")
      .field<&Made::joins>("joins")
      .field<&Made::fixes>("fixes")
      .field<&Made::final_hit>("final_hit")
      .field<&Made::samples>("samples")
      .field<&Made::rate>("rate")
      .field<&Made::mix_types>("mix_types")
      .field<&Made::judge>("judge").omit_when_absent()
      .field<&Made::passed_over>("passed_over").defaulted().omit_when_empty()
      .field<&Made::facts>("facts").defaulted().omit_when_empty()
      .field<&Made::peak_db>("peak_db").omit_when_absent()
      .field<&Made::asked>("asked").omit_when_absent();
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::render
