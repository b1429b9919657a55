#include "quor-core/cutdown/notes.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::notes {

const json::Table& json_table(const HeardEdit*) {
  static const json::Record<HeardEdit> t = json::record<HeardEdit>("HeardEdit")
                                               .field<&HeardEdit::segments>("segments")
                                               .field<&HeardEdit::end_kind>("end_kind")
                                               .defaulted();
  return t;
}

const json::Table& json_table(const HeardJoin*) {
  static const json::Record<HeardJoin> t =
      json::record<HeardJoin>("HeardJoin").field<&HeardJoin::edit_at>("edit_at");
  return t;
}

const json::Table& json_table(const HeardHit*) {
  static const json::Record<HeardHit> t =
      json::record<HeardHit>("HeardHit").field<&HeardHit::at>("at").array_defaulted();
  return t;
}

}  // namespace quor_core::cutdown::notes
