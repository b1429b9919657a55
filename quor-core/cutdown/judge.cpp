/*
 * Builds, on first use, the tables that map judged joins and judged edits to JSON members.
 */
#include "quor-core/cutdown/judge.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::judge {

// The unnamed pointer only selects the overload by its type and is never read. The static table is
// built once, even with several threads calling.
const json::Table& json_table(const JudgedJoin*) {
  // clang-format off
  static const json::Record<JudgedJoin> t = json::record<JudgedJoin>("JudgedJoin")
      .field<&JudgedJoin::at>("at")
      .field<&JudgedJoin::audibility>("audibility")
      .field<&JudgedJoin::heard>("heard");
  // clang-format on
  return t;
}

const json::Table& json_table(const JudgedEdit*) {
  // clang-format off
  static const json::Record<JudgedEdit> t = json::record<JudgedEdit>("JudgedEdit")
      .field<&JudgedEdit::line>("line")
      .field<&JudgedEdit::joins>("joins")
      .field<&JudgedEdit::start>("start")
      .field<&JudgedEdit::ending>("ending");
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::judge
