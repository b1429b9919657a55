/*
 * Gives SampleClass its JSON spellings, listed in enumerator order and built once on first use.
 */
#include "quor-core/samples.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::samples {

const json::Enum& json_enum(const SampleClass*) {
  static const json::Enum e(
      "SampleClass", {"kick", "snare", "hat", "clap", "bass808", "perc", "vocalChop", "fx", "loop", "other"});
  return e;
}

}  // namespace quor_core::samples
