/*
 * Ties each FixRecord member to its JSON key, in written order, through a single function-local
 * static table that is built on the first call and then shared.
 */
#include "quor-core/delivery/fix_record.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {

const json::Table& json_table(const FixRecord*) {
  // clang-format off
  static const json::Record<FixRecord> t = json::record<FixRecord>("FixRecord")
      .field<&FixRecord::from>("from")
      .field<&FixRecord::changes>("changes")
      .field<&FixRecord::left_to_you>("leftToYou")
      .field<&FixRecord::coming>("coming").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::fix
