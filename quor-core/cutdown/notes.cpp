/*
 * Declares how three small records are read from JSON, with the key of each field and what may be
 * left out.
 */
#include "quor-core/cutdown/notes.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::notes {

const json::Table& json_table(const HeardEdit*) {
  // clang-format off
  static const json::Record<HeardEdit> t = json::record<HeardEdit>("HeardEdit")
      .field<&HeardEdit::segments>("segments")
      .field<&HeardEdit::end_kind>("end_kind").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const HeardJoin*) {
  // clang-format off
  static const json::Record<HeardJoin> t = json::record<HeardJoin>("HeardJoin")
      .field<&HeardJoin::edit_at>("edit_at");
  // clang-format on
  return t;
}

// `array_defaulted` lets the positional form stop early, so [] reads like {}; a null "at" also
// leaves the time unset.
const json::Table& json_table(const HeardHit*) {
  // clang-format off
  static const json::Record<HeardHit> t = json::record<HeardHit>("HeardHit")
      .field<&HeardHit::at>("at").array_defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::notes
