#include "quor-core/model/features.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::features {

const json::Table& json_table(const TempoEstimate*) {
  // clang-format off
  static const json::Record<TempoEstimate> t = json::record<TempoEstimate>("TempoEstimate")
      .field<&TempoEstimate::bpm>("bpm")
      .field<&TempoEstimate::confidence>("confidence");
  // clang-format on
  return t;
}

const json::Table& json_table(const KeyEstimate*) {
  // clang-format off
  static const json::Record<KeyEstimate> t = json::record<KeyEstimate>("KeyEstimate")
      .field<&KeyEstimate::key>("key")
      .field<&KeyEstimate::confidence>("confidence");
  // clang-format on
  return t;
}

const json::Table& json_table(const Heard*) {
  // clang-format off
  static const json::Record<Heard> t = json::record<Heard>("Heard")
      .field<&Heard::label>("label")
      .field<&Heard::score>("score");
  // clang-format on
  return t;
}

const json::Table& json_table(const SoundProfile*) {
  // clang-format off
  static const json::Record<SoundProfile> t = json::record<SoundProfile>("SoundProfile")
      .field<&SoundProfile::low>("low")
      .field<&SoundProfile::voice>("voice")
      .field<&SoundProfile::high>("high")
      .field<&SoundProfile::centroid_hz>("centroidHz")
      .field<&SoundProfile::noisiness>("noisiness")
      .field<&SoundProfile::punch_db>("punchDb")
      .field<&SoundProfile::active>("active")
      .field<&SoundProfile::tonal>("tonal")
      .field<&SoundProfile::width>("width").defaulted();
  // clang-format on
  return t;
}

// Elements 5 to 14 may be left off the array form; the first four (null allowed) may not.
const json::Table& json_table(const SoundFeatures*) {
  // clang-format off
  static const json::Record<SoundFeatures> t = json::record<SoundFeatures>("SoundFeatures")
      .field<&SoundFeatures::tempo>("tempo")
      .field<&SoundFeatures::key>("key")
      .field<&SoundFeatures::profile>("profile")
      .field<&SoundFeatures::guess>("guess")
      .field<&SoundFeatures::reason>("reason").array_defaulted()
      .field<&SoundFeatures::heard>("heard").defaulted()
      .field<&SoundFeatures::mood_cues>("moodCues").defaulted().omit_when_empty()
      .field<&SoundFeatures::onsets>("onsets").with<json::HexBytes>().defaulted()
      .field<&SoundFeatures::beats>("beats").with<json::HexBytes>().defaulted()
      .field<&SoundFeatures::beats_from>("beatsFrom").defaulted()
      .field<&SoundFeatures::chroma>("chroma").defaulted()
      .field<&SoundFeatures::tone>("tone").defaulted().omit_when_empty()
      .field<&SoundFeatures::style>("style").array_defaulted().omit_when_absent()
      .field<&SoundFeatures::ear>("ear").with<json::HexBytes>().defaulted().omit_when_empty();
  // clang-format on
  return t;
}

}  // namespace quor_core::features
