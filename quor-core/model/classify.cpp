/*
 * Gives the JSON layer the spellings of label sources and the keys of a classification.
 */
#include "quor-core/model/classify.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::classify {

// The names stand in the enumerators' order; keep both in step.
const json::Enum& json_enum(const LabelSource*) {
  static const json::Enum e("LabelSource", {"filename", "userLexicon", "audio", "user", "none"});
  return e;
}

// Field order also sets the positions in the array form.
const json::Table& json_table(const Classification*) {
  // clang-format off
  static const json::Record<Classification> t = json::record<Classification>("Classification")
      .field<&Classification::group>("group")
      .field<&Classification::instrument>("instrument")
      .field<&Classification::confidence>("confidence")
      .field<&Classification::source>("source")
      .field<&Classification::matched>("matched");
  // clang-format on
  return t;
}

}  // namespace quor_core::classify
