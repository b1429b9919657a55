/*
 * Describes how a stems request is read from JSON: which key fills which member, and which may be
 * left out. The order of the fields matters as well, because the array form is read by position.
 */
#include "quor-core/stems/request.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::stems {

// Built on the first call and shared afterwards. The optional sampleRate may be missing from an
// object without any mark, yet an array must still give its place, null included. The later
// optional members carry array_defaulted(), so an array may end before them, and five values are
// enough.
const json::Table& json_table(const StemsRequest*) {
  // clang-format off
  static const json::Record<StemsRequest> t = json::record<StemsRequest>("StemsRequest")
      .field<&StemsRequest::project_name>("projectName")
      .field<&StemsRequest::destination>("destination")
      .field<&StemsRequest::sample_rate>("sampleRate")
      .field<&StemsRequest::format>("format")
      .field<&StemsRequest::tracks>("tracks")
      .field<&StemsRequest::set_aside>("setAside").defaulted()
      .field<&StemsRequest::tempo>("tempo").array_defaulted()
      .field<&StemsRequest::key>("key").array_defaulted()
      .field<&StemsRequest::genre>("genre").array_defaulted()
      .field<&StemsRequest::mood>("mood").array_defaulted()
      .field<&StemsRequest::zip>("zip").defaulted()
      .field<&StemsRequest::notes>("notes").defaulted()
      .field<&StemsRequest::mode>("mode").defaulted()
      .field<&StemsRequest::layout>("layout").defaulted()
      .field<&StemsRequest::group_of>("groupOf").defaulted()
      .field<&StemsRequest::write_stems>("writeStems").defaulted()
      .field<&StemsRequest::alternates>("alternates").defaulted()
      .field<&StemsRequest::alt_naming>("altNaming").defaulted()
      .field<&StemsRequest::null_against>("nullAgainst").array_defaulted()
      .field<&StemsRequest::keep_reference>("keepReference").defaulted()
      .field<&StemsRequest::picture>("picture").array_defaulted()
      .field<&StemsRequest::spec>("spec").array_defaulted()
      .field<&StemsRequest::preset>("preset").array_defaulted()
      .field<&StemsRequest::tags>("tags").array_defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::stems
