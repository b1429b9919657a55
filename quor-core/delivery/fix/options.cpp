/*
 * Maps the user's fix options to JSON keys.
 */
#include "quor-core/delivery/fix/options.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {

// Array values are matched to fields in this order, so moving a line changes what an existing
// array means. The pointer only selects the overload.
const json::Table& json_table(const FixOptions*) {
  using O = FixOptions;
  // clang-format off
  static const json::Record<O> t = json::record<O>("FixOptions")
      .field<&O::destination>("destination").array_defaulted()
      .field<&O::tags>("tags").defaulted()
      .field<&O::rights>("rights").defaulted()
      .field<&O::bpm>("bpm").array_defaulted()
      .field<&O::key>("key").array_defaulted()
      .field<&O::grouped_stems>("groupedStems").defaulted()
      .field<&O::track>("track").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::fix
