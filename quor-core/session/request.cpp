/*
 * Ties each field of a build request to its JSON key; the chain's order is also the order of
 * values in the array form.
 */
#include "quor-core/session/request.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::build {

// The unnamed pointer only selects the overload by type. The table is built on the first call and
// the same one is returned afterwards, so references to it stay valid.
const json::Table& json_table(const BuildRequest*) {
  // clang-format off
  static const json::Record<BuildRequest> t = json::record<BuildRequest>("BuildRequest")
      .field<&BuildRequest::project_name>("projectName")
      .field<&BuildRequest::destination>("destination")
      .field<&BuildRequest::profile>("profile")
      .field<&BuildRequest::tracks>("tracks")
      .field<&BuildRequest::set_aside>("setAside").defaulted()
      .field<&BuildRequest::video>("video").array_defaulted()
      .field<&BuildRequest::tempo>("tempo").array_defaulted()
      .field<&BuildRequest::key>("key").array_defaulted()
      .field<&BuildRequest::genre>("genre").array_defaulted()
      .field<&BuildRequest::mood>("mood").array_defaulted()
      .field<&BuildRequest::style>("style").defaulted()
      .field<&BuildRequest::branding>("branding").array_defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::build
