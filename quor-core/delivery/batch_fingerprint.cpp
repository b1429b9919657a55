/*
 * Gives the JSON layer the three keys of Fingerprint, tying each to its member in a table built on
 * the first call and shared by later ones.
 */
#include "quor-core/delivery/batch_fingerprint.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::batch {

const json::Table& json_table(const Fingerprint*) {
  static const json::Record<Fingerprint> t = json::record<Fingerprint>("Fingerprint")
                                                 .field<&Fingerprint::files>("files")
                                                 .field<&Fingerprint::bytes>("bytes")
                                                 .field<&Fingerprint::newest>("newest");
  return t;
}

}  // namespace quor_core::delivery::batch
