/*
 * Ties the fields of RevisionGap to their JSON keys through one table, built on first use and
 * shared by later calls.
 */
#include "quor-core/delivery/revisions.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::revisions {

// The unnamed pointer only selects this overload by type; its value is never read, so a null one
// will do.
const json::Table& json_table(const RevisionGap*) {
  // clang-format off
  static const json::Record<RevisionGap> t = json::record<RevisionGap>("RevisionGap")
      .field<&RevisionGap::name>("name")
      .field<&RevisionGap::id>("id")
      .field<&RevisionGap::from>("from")
      .field<&RevisionGap::to>("to")
      .field<&RevisionGap::changes>("changes")
      .field<&RevisionGap::log>("log");
  // clang-format on
  return t;
}

std::vector<std::string> rule_changes(const spec::DeliverySpec& /*earlier*/,
                                      const spec::DeliverySpec& /*edited*/) {
  return {};
}

}  // namespace quor_core::delivery::revisions
