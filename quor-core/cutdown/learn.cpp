/*
 * Ties each member of a choice record to its JSON key in one static table, built on the first call
 * and handed out by reference after that.
 */
#include "quor-core/cutdown/learn.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::learn {

const json::Table& json_table(const ChoiceRecord*) {
  using C = ChoiceRecord;
  // clang-format off
  static const json::Record<C> t = json::record<C>("ChoiceRecord")
      .field<&C::at_unix>("atUnix")
      .field<&C::length>("length")
      .field<&C::offered>("offered")
      .field<&C::chosen>("chosen")
      .field<&C::rank>("rank")
      .field<&C::nudged>("nudged");
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::learn
