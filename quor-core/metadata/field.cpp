/*
 * Gives the metadata fields their JSON names, from one table that the first call builds and later
 * calls share; the Field pointer is unnamed, so its value is never read.
 */
#include "quor-core/metadata/field.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata {

const json::Enum& json_enum(const Field*) {
  static const json::Enum e("Field",
                            {"title",     "artist",  "album",           "composers",   "publishers", "isrc",
                             "iswc",      "pro",     "catalogueNumber", "description", "bpm",        "key",
                             "genre",     "mood",    "instrumentation", "versionType", "explicit",   "vocals",
                             "tempoFeel", "keywords"});
  return e;
}

}  // namespace quor_core::metadata
