#include "quor-core/stems/stem_mix.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::stem_mix {

const json::Table& json_table(const OutStem*) {
  // clang-format off
  static const json::Record<OutStem> t = json::record<OutStem>("OutStem")
      .field<&OutStem::name>("name")
      .field<&OutStem::groups>("groups");
  // clang-format on
  return t;
}

const json::Table& json_table(const AltMix*) {
  // clang-format off
  static const json::Record<AltMix> t = json::record<AltMix>("AltMix")
      .field<&AltMix::name>("name")
      .field<&AltMix::groups>("groups")
      .field<&AltMix::without_lead>("withoutLead").defaulted()
      .field<&AltMix::compare_with>("compareWith").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const SumCheck*) {
  // clang-format off
  static const json::Record<SumCheck> t = json::record<SumCheck>("SumCheck")
      .field<&SumCheck::file>("file")
      .field<&SumCheck::peak_dbfs>("peakDbfs")
      .field<&SumCheck::over_samples>("overSamples")
      .field<&SumCheck::over_spans>("overSpans")
      .field<&SumCheck::said>("said");
  // clang-format on
  return t;
}

const json::Table& json_table(const NullSaid*) {
  // clang-format off
  static const json::Record<NullSaid> t = json::record<NullSaid>("NullSaid")
      .field<&NullSaid::what>("what")
      .field<&NullSaid::residual_db>("residualDb")
      .field<&NullSaid::passed>("passed")
      .field<&NullSaid::said>("said");
  // clang-format on
  return t;
}

}  // namespace quor_core::stem_mix
