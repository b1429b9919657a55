#include "quor-core/cutdown/another.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::another {

const json::Enum& json_enum(const AskKind*) {
  static const json::Enum e("AskKind", {"any", "start", "ending", "fewerJoins"});
  return e;
}

const json::Table& json_table(const EditId*) {
  // clang-format off
  static const json::Record<EditId> t = json::record<EditId>("EditId")
      .field<&EditId::segments>("segments")
      .field<&EditId::end_kind>("endKind").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::another
