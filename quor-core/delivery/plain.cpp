/*
 * Gives the plain-words summary its JSON form, one table for each level: a summary holds files,
 * and a file holds items. Each table is a static built on the first call.
 */
#include "quor-core/delivery/plain.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::plain {

const json::Table& json_table(const PlainItem*) {
  // clang-format off
  static const json::Record<PlainItem> t = json::record<PlainItem>("PlainItem")
      .field<&PlainItem::what>("what")
      .field<&PlainItem::where>("where")
      .field<&PlainItem::fix>("fix")
      .field<&PlainItem::blocks>("blocks")
      .field<&PlainItem::kind>("kind");
  // clang-format on
  return t;
}

const json::Table& json_table(const PlainFile*) {
  // clang-format off
  static const json::Record<PlainFile> t = json::record<PlainFile>("PlainFile")
      .field<&PlainFile::subject>("subject")
      .field<&PlainFile::verdict>("verdict")
      .field<&PlainFile::items>("items");
  // clang-format on
  return t;
}

// The member `counts` goes by the key "countsLine". The calls chained after it act on the field
// just before them, so a new field must not be put in between.
const json::Table& json_table(const PlainSummary*) {
  // clang-format off
  static const json::Record<PlainSummary> t = json::record<PlainSummary>("PlainSummary")
      .field<&PlainSummary::headline>("headline")
      .field<&PlainSummary::files>("files")
      .field<&PlainSummary::counts>("countsLine").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::plain
