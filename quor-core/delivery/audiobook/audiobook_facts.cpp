/*
 * Builds the JSON tables for the measures taken of a chapter file and for the bit rates of an MP3.
 * Each is made once, on the first call, and the argument serves only to choose the overload by its
 * type.
 */
#include "quor-core/delivery/audiobook/audiobook_facts.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::audiobook {

// No field is marked as defaulted or left out when absent, unlike in the rule tables, so a measure
// that wasn't found is written as null and the set of keys is the same for every file.
const json::Table& json_table(const BookFacts*) {
  using B = BookFacts;
  // clang-format off
  static const json::Record<B> t = json::record<B>("BookFacts")
      .field<&B::rms_db>("rmsDb")
      .field<&B::peak_db>("peakDb")
      .field<&B::noise_floor_db>("noiseFloorDb")
      .field<&B::noise_floor_at_secs>("noiseFloorAtSecs")
      .field<&B::digital_silence_secs>("digitalSilenceSecs")
      .field<&B::head_secs>("headSecs")
      .field<&B::tail_secs>("tailSecs")
      .field<&B::head_digital>("headDigital")
      .field<&B::tail_digital>("tailDigital")
      .field<&B::longest_pause_secs>("longestPauseSecs")
      .field<&B::longest_pause_at_secs>("longestPauseAtSecs")
      .field<&B::speech_threshold_db>("speechThresholdDb")
      .field<&B::spans>("spans");
  // clang-format on
  return t;
}

// The tag is the one optional value here, so it alone can be null.
const json::Table& json_table(const Mp3Rate*) {
  // clang-format off
  static const json::Record<Mp3Rate> t = json::record<Mp3Rate>("Mp3Rate")
      .field<&Mp3Rate::constant>("constant")
      .field<&Mp3Rate::kbps>("kbps")
      .field<&Mp3Rate::min_kbps>("minKbps")
      .field<&Mp3Rate::max_kbps>("maxKbps")
      .field<&Mp3Rate::tag>("tag")
      .field<&Mp3Rate::frames>("frames");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::audiobook
