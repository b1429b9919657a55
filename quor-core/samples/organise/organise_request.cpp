/*
 * Maps an organise request to and from JSON; the choices made per item or per duplicate set
 * (classes, names and keep) are marked defaulted, so a request that overrides nothing can leave
 * them out.
 */
#include "quor-core/samples/organise/organise_request.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::samples {

const json::Table& json_table(const OrganiseRequest*) {
  using R = OrganiseRequest;
  // clang-format off
  static const json::Record<R> t = json::record<R>("OrganiseRequest")
      .field<&R::mode>("mode")
      .field<&R::by_type>("byType")
      .field<&R::keep_packs>("keepPacks")
      .field<&R::rename>("rename")
      .field<&R::set_aside_duplicates>("setAsideDuplicates")
      .field<&R::classes>("classes").defaulted()
      .field<&R::names>("names").defaulted()
      .field<&R::keep>("keep").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::samples
