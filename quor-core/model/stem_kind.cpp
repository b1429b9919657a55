/*
 * Gives StemKind its JSON words, listed in the order of the enumerators because nothing else pairs
 * the two.
 */
#include "quor-core/model/stem_kind.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::stem_mix {

const json::Enum& json_enum(const StemKind*) {
  static const json::Enum e("StemKind", {"drums", "percussion", "bass", "keys", "guitars", "synths",
                                         "stringsBrass", "vocals", "fx", "other"});
  return e;
}

}  // namespace quor_core::stem_mix
