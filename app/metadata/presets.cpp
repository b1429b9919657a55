/*
 * Answers three quick commands directly from the metadata library, with no channel and no stop
 * flag. Field values are passed through metadata::clean first, so the rights text and the reported
 * problems both rest on cleaned values, not on what was typed.
 */
#include "app/metadata/presets.hpp"

#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/presets.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_app::tags {

namespace metadata = quor_core::metadata;

Answer meta_presets(Call&) { return json_answer(metadata::presets::builtin()); }

Answer meta_rights_text(Call& call) {
  QUOR_TRY_ANSWER(auto meta, call.arg<metadata::FieldMap>("meta"));
  QUOR_TRY_ANSWER(auto rights, call.arg<metadata::presets::RightsInput>("rights"));
  return json_answer(metadata::presets::rights_text(metadata::clean(meta), rights));
}

Answer meta_validate(Call& call) {
  QUOR_TRY_ANSWER(auto meta, call.arg<metadata::FieldMap>("meta"));
  return json_answer(metadata::validate(metadata::clean(meta)));
}

}  // namespace quor_app::tags
