/*
 * Turns a mix into JSON and back through one table per record, and answers questions about a mix
 * already in memory. Reading is all or nothing: load gives a whole mix or nothing, and to_text
 * gives the text without writing a file. The lookups lean on small helpers that compare bus ids
 * and tidied paths, and nothing is cached, so each call scans the mix again. Buses are referred to
 * by id from outputs and sends, and an id without a bus is allowed for when the lines are made.
 */
#include "quor-core/model/mix.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::mix {

// The order of the field calls is the order in which keys are written and also the place of each
// value in the array form, so ["bus-1",null,true,true] would read differently if two lines were
// swapped.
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

// The label from format() is not stored, since it follows from "kind". "raw" is required even when
// it is empty.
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

// Sends and devices are read through their own tables, so one bad send or device fails the whole
// strip.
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

// "files" is a plain vector and so a required key: a track that plays nothing has to say [] and
// can't leave it out.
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

// A mix is written as an object, so its text holds at least the braces; an empty string therefore
// means that writing failed.
std::string to_text(const Mix& mix) { return json::write(mix, json::Layout::Pretty).value_or(std::string()); }

Result<Mix> from_text(std::string_view text) { return json::read_result<Mix>(text); }

// A missing file, one over the size cap and one of the wrong form all end as nullopt, so a caller
// can't tell them apart. Use from_text where the reason matters.
std::optional<Mix> load(const std::filesystem::path& folder) {
  auto bytes = files::read_text(folder / kFileName, files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  auto mix = from_text(*bytes);
  if (!mix) return std::nullopt;
  return std::move(*mix);
}

// Kinds are matched whole and with their capitals. The view returned points at a string literal,
// so it outlives the device.
std::string_view DeviceMix::format() const noexcept {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"Limiter", "Limiter"}, {"Compressor", "Compressor"}, {"NoiseGate", "Gate"},  {"Equalizer", "EQ"},
      {"AuPlugin", "AU"},     {"Vst2Plugin", "VST2"},       {"Vst3Plugin", "VST3"}, {"ClapPlugin", "CLAP"},
  };
  for (const auto& [k, label] : kLabels)
    if (kind == k) return label;
  return "Device";
}

namespace {

// When two buses share an id the first one wins. The pointer leads into mix.buses and lasts until
// that vector changes; null means that no bus has the id.
const BusMix* bus_named(const Mix& mix, std::string_view id) {
  for (const BusMix& bus : mix.buses)
    if (bus.id == id) return &bus;
  return nullptr;
}

// Slashes are changed first, so that a leading ".\" is also seen as "./" and removed:
// ".\Audio\Kick.WAV" becomes "audio/kick.wav". The loop takes off repeated "./" as well, while
// "../" stays.
std::string normalised_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::string_view rest = out;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return text::to_lower(rest);
}

// Looks for forward slashes alone, so it wants a path from normalised_path. The result is a view
// into the argument, which must stay alive as long as the name is used.
std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Appends without looking for repeats; state_files removes those once the strips are gathered.
void collect_states(const ChannelMix& channel, std::vector<std::string>& out) {
  for (const DeviceMix& device : channel.devices)
    if (device.state) out.push_back(*device.state);
}

}  // namespace

std::vector<std::string> describe_channel(const ChannelMix& channel, const Mix& mix) {
  std::vector<std::string> lines;
  std::vector<std::string> parts;
  if (channel.volume_db) {
    // -100 dB and below counts as silence: -144 shows as minus infinity, while -99.9 still shows
    // its number.
    if (*channel.volume_db <= -100.0f) {
      parts.emplace_back("Fader \u2212\u221e");
    } else {
      parts.push_back(fmt::format("Fader {:+.1f} dB", *channel.volume_db));
    }
  }
  if (channel.pan) {
    const float pan = *channel.pan;
    // A pan this close to the middle would round to 0% or 1%, so it is called centre: 0.005 is
    // centre, but 0.01 itself shows as 1% right.
    if (std::fabs(pan) < 0.01f) {
      parts.emplace_back("Pan centre");
    } else if (pan < 0) {
      // The factor is negative so that the side is told by the word and not by a sign: -0.3 gives
      // "30% left".
      parts.push_back(fmt::format("Pan {:.0f}% left", -100.0f * pan));
    } else {
      parts.push_back(fmt::format("Pan {:.0f}% right", 100.0f * pan));
    }
  }
  if (channel.mute) parts.emplace_back("Muted");
  if (channel.solo) parts.emplace_back("Soloed");
  if (channel.automated) parts.emplace_back("Fader/pan automated");
  // Without this test a strip with nothing set would start with an empty line.
  if (!parts.empty()) lines.push_back(text::join(parts, " \u00b7 "));
  if (channel.output) {
    // An output that names no bus adds no line, whereas a send to an unknown bus is still listed,
    // as "a return".
    if (const BusMix* bus = bus_named(mix, *channel.output)) lines.push_back("Output \u2192 " + bus->name);
  }
  for (const SendMix& send : channel.sends) {
    const BusMix* bus = bus_named(mix, send.to);
    lines.push_back(fmt::format("Send \u2192 {}{}{}{}", bus ? std::string_view(bus->name) : "a return",
                                send.level_db ? fmt::format(" at {:+.1f} dB", *send.level_db) : "",
                                send.pre ? " (pre-fader)" : "", send.enabled ? "" : " (off)"));
  }
  int number = 0;
  for (const DeviceMix& device : channel.devices) {
    // Bypassed devices are numbered too, so a number is the device's place on the strip. The
    // bypass mark goes before the settings: "3. Comp [Compressor] (bypassed): Threshold -18.0 dB".
    std::string line =
        fmt::format("{}. {}{} [{}]", ++number, device.name,
                    device.vendor ? fmt::format(" ({})", *device.vendor) : "", device.format());
    if (!device.enabled) line += " (bypassed)";
    if (device.settings) line += ": " + *device.settings;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> Mix::state_files() const {
  std::vector<std::string> out;
  for (const TrackMix& track : tracks) collect_states(track.channel, out);
  for (const BusMix& bus : buses) collect_states(bus.channel, out);
  collect_states(master, out);
  // std::unique drops neighbouring repeats alone, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Makes two passes, full paths first and bare names after, so that a true match on any track beats
// a name match on an earlier one. The pointer leads into `tracks`.
const TrackMix* Mix::track_for_file(std::string_view path) const {
  const std::string key = normalised_path(path);
  for (const TrackMix& track : tracks)
    for (const std::string& file : track.files)
      if (normalised_path(file) == key) return &track;
  // Only a name that one track alone plays is trusted: a scan may have moved files into folders
  // of its own, but two tracks with a "kick.wav" each can't be told apart.
  const std::string_view name = file_name_of(key);
  const TrackMix* found = nullptr;
  for (const TrackMix& track : tracks) {
    // Asks once per track, so two files of the same name on one track count as one holder and are
    // not ambiguous.
    const bool has = std::any_of(track.files.begin(), track.files.end(), [&](const std::string& file) {
      // Needs a variable of its own, because file_name_of returns a view into it.
      const std::string normalised = normalised_path(file);
      return file_name_of(normalised) == name;
    });
    if (!has) continue;
    if (found) return nullptr;
    found = &track;
  }
  return found;
}

}  // namespace quor_core::mix
