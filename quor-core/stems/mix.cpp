/*
 * Ties the mix structs to their JSON keys and turns a whole Mix into text and back. The pointer
 * that json_table takes is unnamed and unused: its type alone picks the overload, and the table is
 * a function-local static built on the first call. The records nest through their field types,
 * from Mix to TrackMix and BusMix, then ChannelMix, then SendMix and DeviceMix. Writing and
 * reading share these tables, so changing a key here changes both directions and leaves files
 * already written with the old key behind.
 */
#include "quor-core/stems/mix.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::mix {

// The order of the field calls is part of the format, since a record may also be given as an array
// read by position: ["bus-1",null,true,true] fills to, level_db, pre and enabled in turn.
const json::Table& json_table(const SendMix*) {
  // clang-format off
  static const json::Record<SendMix> t = json::record<SendMix>("SendMix")
      .field<&SendMix::to>("to")
      .field<&SendMix::level_db>("levelDb")
      .field<&SendMix::pre>("pre")
      .field<&SendMix::enabled>("enabled");
  // clang-format on
  return t;
}

const json::Table& json_table(const DeviceMix*) {
  // clang-format off
  static const json::Record<DeviceMix> t = json::record<DeviceMix>("DeviceMix")
      .field<&DeviceMix::kind>("kind")
      .field<&DeviceMix::name>("name")
      .field<&DeviceMix::vendor>("vendor")
      .field<&DeviceMix::enabled>("enabled")
      .field<&DeviceMix::state>("state")
      .field<&DeviceMix::settings>("settings")
      .field<&DeviceMix::raw>("raw");
  // clang-format on
  return t;
}

const json::Table& json_table(const ChannelMix*) {
  // clang-format off
  static const json::Record<ChannelMix> t = json::record<ChannelMix>("ChannelMix")
      .field<&ChannelMix::volume_db>("volumeDb")
      .field<&ChannelMix::pan>("pan")
      .field<&ChannelMix::mute>("mute")
      .field<&ChannelMix::solo>("solo")
      .field<&ChannelMix::output>("output")
      .field<&ChannelMix::sends>("sends")
      .field<&ChannelMix::devices>("devices")
      .field<&ChannelMix::automated>("automated");
  // clang-format on
  return t;
}

const json::Table& json_table(const TrackMix*) {
  // clang-format off
  static const json::Record<TrackMix> t = json::record<TrackMix>("TrackMix")
      .field<&TrackMix::id>("id")
      .field<&TrackMix::name>("name")
      .field<&TrackMix::color>("color")
      .field<&TrackMix::channel>("channel")
      .field<&TrackMix::files>("files");
  // clang-format on
  return t;
}

const json::Table& json_table(const BusMix*) {
  // clang-format off
  static const json::Record<BusMix> t = json::record<BusMix>("BusMix")
      .field<&BusMix::id>("id")
      .field<&BusMix::name>("name")
      .field<&BusMix::color>("color")
      .field<&BusMix::role>("role")
      .field<&BusMix::channel>("channel");
  // clang-format on
  return t;
}

const json::Table& json_table(const Mix*) {
  // clang-format off
  static const json::Record<Mix> t = json::record<Mix>("Mix")
      .field<&Mix::source>("source")
      .field<&Mix::tempo>("tempo")
      .field<&Mix::tracks>("tracks")
      .field<&Mix::buses>("buses")
      .field<&Mix::master>("master");
  // clang-format on
  return t;
}

// A failed write comes back as an empty string. Written text has at least its braces, so a caller
// can tell the two apart by testing for empty.
std::string to_text(const Mix& mix) { return json::write(mix, json::Layout::Pretty).value_or(std::string()); }

Result<Mix> from_text(std::string_view text) { return json::read_result<Mix>(text); }

}  // namespace quor_core::mix
