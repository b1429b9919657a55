/*
 * Supplies the JSON words for both enums from tables built once, on first use; the words stand in
 * the enumerators' declared order.
 */
#include "quor-core/delivery/spec/spec_words.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::spec {

const json::Enum& json_enum(const Severity*) {
  static const json::Enum e("Severity", {"mustPass", "warningOnly"});
  return e;
}

const json::Enum& json_enum(const FileFormat*) {
  static const json::Enum e("FileFormat", {"wav", "aiff", "flac", "mp3", "m4a", "ogg"});
  return e;
}

}  // namespace quor_core::delivery::spec
