/*
 * Matches sample formats to their JSON words by position: i16, i24, f32.
 */
#include "quor-core/model/pcm_format.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::build {

const json::Enum& json_enum(const PcmFormat*) {
  static const json::Enum e("PcmFormat", {"i16", "i24", "f32"});
  return e;
}

}  // namespace quor_core::build
