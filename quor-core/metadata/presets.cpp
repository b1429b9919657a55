#include "quor-core/metadata/presets.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::presets {

const json::Enum& json_enum(const FillMode*) {
  static const json::Enum e("FillMode", {"ifEmpty", "addTo"});
  return e;
}

const json::Table& json_table(const Fill*) {
  static const json::Record<Fill> t = json::record<Fill>("Fill")
                                          .field<&Fill::field>("field")
                                          .field<&Fill::text>("template")
                                          .field<&Fill::mode>("mode")
                                          .defaulted();
  return t;
}

const json::Table& json_table(const EmbedPreset*) {
  static const json::Record<EmbedPreset> t = json::record<EmbedPreset>("EmbedPreset")
                                                 .field<&EmbedPreset::name>("name")
                                                 .field<&EmbedPreset::notes>("notes")
                                                 .defaulted()
                                                 .field<&EmbedPreset::fills>("fills")
                                                 .defaulted()
                                                 .field<&EmbedPreset::verified>("verified")
                                                 .defaulted()
                                                 .field<&EmbedPreset::from_template>("fromTemplate")
                                                 .array_defaulted();
  return t;
}

const json::Table& json_table(const RightsInput*) {
  static const json::Record<RightsInput> t = json::record<RightsInput>("RightsInput")
                                                 .field<&RightsInput::owner>("owner")
                                                 .defaulted()
                                                 .field<&RightsInput::year>("year")
                                                 .defaulted()
                                                 .field<&RightsInput::contact>("contact")
                                                 .defaulted()
                                                 .field<&RightsInput::extra>("extra")
                                                 .defaulted();
  return t;
}

}  // namespace quor_core::metadata::presets
