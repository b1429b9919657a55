/*
 * Supplies the JSON tables for a metadata problem and the tag format names, which must stay in the
 * order of the enumerators.
 */
#include "quor-core/metadata/records.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata {

const json::Table& json_table(const Problem*) {
  static const json::Record<Problem> t =
      json::record<Problem>("Problem").field<&Problem::field>("field").field<&Problem::message>("message");
  return t;
}

const json::Enum& json_enum(const TagFormat*) {
  static const json::Enum e("TagFormat", {"wav", "aiff", "mp3", "flac", "oggVorbis", "mp4"});
  return e;
}

}  // namespace quor_core::metadata
