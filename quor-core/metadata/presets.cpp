#include "quor-core/metadata/presets.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::presets {

const json::Enum& json_enum(const FillMode*) {
  static const json::Enum e("FillMode", {"ifEmpty", "addTo"});
  return e;
}

const json::Table& json_table(const Fill*) {
  // clang-format off
  static const json::Record<Fill> t = json::record<Fill>("Fill")
      .field<&Fill::field>("field")
      .field<&Fill::text>("template")
      .field<&Fill::mode>("mode").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const EmbedPreset*) {
  // clang-format off
  static const json::Record<EmbedPreset> t = json::record<EmbedPreset>("EmbedPreset")
      .field<&EmbedPreset::name>("name")
      .field<&EmbedPreset::notes>("notes").defaulted()
      .field<&EmbedPreset::fills>("fills").defaulted()
      .field<&EmbedPreset::verified>("verified").defaulted()
      .field<&EmbedPreset::from_template>("fromTemplate").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const RightsInput*) {
  // clang-format off
  static const json::Record<RightsInput> t = json::record<RightsInput>("RightsInput")
      .field<&RightsInput::owner>("owner").defaulted()
      .field<&RightsInput::year>("year").defaulted()
      .field<&RightsInput::contact>("contact").defaulted()
      .field<&RightsInput::extra>("extra").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::metadata::presets
