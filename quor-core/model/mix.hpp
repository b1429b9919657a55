// The mix file ".zelv-mix.json" that a session folder made from a DAW project keeps: every track
// with its channel strip and the audio files it plays, every bus, the master channel, and on each
// strip its sends and devices. Written pretty, whole and in place (no line break at the end); a
// file with any record not of this form reads as no mix at all. Readers turn a strip into the
// lines a person reads and find the track that plays a scanned file.
//
//   if (auto mix = mix::load(folder))
//     if (const TrackMix* t = mix->track_for_file("Audio/Kick.wav")) show(describe_channel(t->channel,
//     *mix));
#pragma once

#include <filesystem>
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

  // The short label of the device's kind ("VST3", "EQ", "Device" for anything unknown).
  [[nodiscard]] std::string_view format() const noexcept;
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

  // Every device state path of tracks, buses and master, sorted by bytes, without repeats.
  [[nodiscard]] std::vector<std::string> state_files() const;
  // The track playing `path` (relative to the session folder, as a scan lists it): an exact match
  // of the paths, compared with slashes for backslashes, no leading "./" and lower-cased; else the
  // one track holding a file of that name. Nothing when none does or the name is ambiguous.
  [[nodiscard]] const TrackMix* track_for_file(std::string_view path) const;
  friend bool operator==(const Mix&, const Mix&) = default;
};
QUOR_JSON_RECORD(Mix);

inline constexpr std::string_view kFileName = ".zelv-mix.json";

// The file's text: pretty, no line break after the closing brace.
[[nodiscard]] std::string to_text(const Mix& mix);
// Errors: Internal with the reader's description and position.
[[nodiscard]] Result<Mix> from_text(std::string_view text);

// The mix stored in `folder`, or nothing when it has none or it can't be read (too large, not of
// the form above). Never fails; writes nothing.
[[nodiscard]] std::optional<Mix> load(const std::filesystem::path& folder);

// The lines a person reads for one strip: level, pan and states on one line ("Fader -6.0 dB ·
// Pan 30% left"), then the output, each send and each device. `mix` only names buses.
[[nodiscard]] std::vector<std::string> describe_channel(const ChannelMix& channel, const Mix& mix);

}  // namespace quor_core::mix
