// The mix file ".zelv-mix.json" that a session folder made from a DAW project keeps: every track
// with its channel strip and the audio files it plays, every bus, the master channel, and on each
// strip its sends and devices. Written pretty, whole and in place (no line break at the end); a
// file with any record not of this form reads as no mix at all.
//
//   QUOR_TRY(auto mix, mix::from_text(text));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::mix {

// A send: "to", "pre" and "enabled" required; "levelDb" absent when missing or null.
struct SendMix {
  std::string to;  // the "id" of the bus fed
  std::optional<float> level_db;
  bool pre = false;
  bool enabled = true;
  friend bool operator==(const SendMix&, const SendMix&) = default;
};
QUOR_JSON_RECORD(SendMix);

// A device on a strip: "vendor", "state" and "settings" absent when missing or null.
struct DeviceMix {
  std::string kind;  // the device's element name in the project
  std::string name;
  std::optional<std::string> vendor;
  bool enabled = true;
  std::optional<std::string> state;     // where the project keeps its saved state
  std::optional<std::string> settings;  // a readable summary of a built-in device
  std::string raw;                      // the device's XML exactly as the project gives it
  friend bool operator==(const DeviceMix&, const DeviceMix&) = default;
};
QUOR_JSON_RECORD(DeviceMix);

// A channel strip: "volumeDb", "pan" and "output" absent when missing or null; the rest required.
struct ChannelMix {
  std::optional<float> volume_db;
  std::optional<float> pan;
  bool mute = false;
  bool solo = false;
  std::optional<std::string> output;
  std::vector<SendMix> sends;
  std::vector<DeviceMix> devices;
  bool automated = false;
  friend bool operator==(const ChannelMix&, const ChannelMix&) = default;
};
QUOR_JSON_RECORD(ChannelMix);

struct TrackMix {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  ChannelMix channel;
  std::vector<std::string> files;  // the audio files it plays
  friend bool operator==(const TrackMix&, const TrackMix&) = default;
};
QUOR_JSON_RECORD(TrackMix);

struct BusMix {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::string role;  // the importer writes "effect" or "submix"; any text reads
  ChannelMix channel;
  friend bool operator==(const BusMix&, const BusMix&) = default;
};
QUOR_JSON_RECORD(BusMix);

// The whole file: "tempo" absent when missing or null; the other four keys required.
struct Mix {
  std::string source;
  std::optional<float> tempo;
  std::vector<TrackMix> tracks;
  std::vector<BusMix> buses;
  ChannelMix master;
  friend bool operator==(const Mix&, const Mix&) = default;
};
QUOR_JSON_RECORD(Mix);

inline constexpr std::string_view kFileName = ".zelv-mix.json";

// The file's text: pretty, no line break after the closing brace.
[[nodiscard]] std::string to_text(const Mix& mix);
// Errors: Internal with the reader's description and position.
[[nodiscard]] Result<Mix> from_text(std::string_view text);

}  // namespace quor_core::mix
