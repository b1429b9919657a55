#include "quor-core/model/metadata_field.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata {

const json::Enum& json_enum(const Field*) {
  // Buffered content (a column target read before its kind is known, a rule list inside a buffered
  // record) may also name a field by its index.
  static const json::Enum e =
      json::Enum("Field", {"title",     "artist",  "album",           "composers",   "publishers", "isrc",
                           "iswc",      "pro",     "catalogueNumber", "description", "bpm",        "key",
                           "genre",     "mood",    "instrumentation", "versionType", "explicit",   "vocals",
                           "tempoFeel", "keywords"})
          .index_in_content();
  return e;
}

}  // namespace quor_core::metadata
