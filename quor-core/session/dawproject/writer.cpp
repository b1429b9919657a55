/*
 * Turns a build plan into a DAWproject container: it builds the project text, gathers device
 * states, then streams everything into a new ZIP file. write_dawproject drives this order, so the
 * device states are in memory before the container is created. Elements are appended as text to
 * one string, and the parts are tied together by id strings alone: lanes name tracks, sends and
 * destinations name channels. An id scheme changed in one function must therefore change in the
 * functions that refer to it. Text from the plan goes through xml_escape, except the raw device
 * elements, which are already XML.
 */
#include "quor-core/session/dawproject/writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/zip.hpp"
#include "quor-core/session/layout.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"
#include "quor-core/session/toolkit/xml_text.hpp"

namespace quor_core::session {
namespace {

// Colour of the tracks that have no plan group to take one from: master, video and effect returns.
constexpr std::string_view kGrey = "#8A8F98";

// Number text with a set count of decimals, so 0.75 at 4 places reads 0.7500.
std::string fixed(double value, int places) {
  return numbers::fixed_text(value, places, numbers::Rounding::HalfAwayFromZero);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// Removes the suffix as often as it ends the name, so Song.dawproject.dawproject becomes Song. The
// suffix must not be empty: an empty one matches without shortening the name, and the loop would
// not end.
std::string strip_suffix_repeated(std::string name, std::string_view suffix) {
  while (name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.erase(name.size() - suffix.size());
  return name;
}

// A device's element with its ids moved out of the way of the ids this writer makes.
std::string prefixed_ids(std::string_view raw, std::string_view prefix) {
  std::string out;
  // The leading space is part of the match, so attributes that merely end in id, such as a
  // deviceid, are left alone.
  constexpr std::string_view kId = " id=\"";
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = raw.find(kId, pos);
    if (at == std::string_view::npos) break;
    // Copies up to and including the opening quote, then puts the prefix before the old value:
    // with s_, id="a" becomes id="s_a". The search resumes in the raw text after the quote, so an
    // inserted prefix is never scanned again.
    out.append(raw.substr(pos, at + kId.size() - pos));
    out += prefix;
    pos = at + kId.size();
  }
  out.append(raw.substr(pos));
  return out;
}

// Opens a Track element and leaves it open; the caller appends the channel and any nested tracks,
// then the closing tag. The id is escaped here, but name goes in as given, so callers escape it
// first. Empty content leaves the contentType attribute out, as the master track does.
void simple_track(std::string& out, std::string_view indent, std::string_view id, std::string_view content,
                  std::string_view name, std::string_view colour) {
  out += fmt::format(
      "{}<Track id=\"{}\"{} loaded=\"true\" name=\"{}\" color=\"{}\">\n", indent, xml_escape(id),
      content.empty() ? std::string() : fmt::format(" contentType=\"{}\"", content), name, colour);
}

// Rewords Internal errors as a readable message and passes other kinds through, so an Io error
// keeps its kind for the caller.
QuorError archive_error(QuorError error) {
  if (error.kind() == error::ErrorKind::Internal)
    return QuorError::message(fmt::format("couldn't write the DAWproject file: {}", error.text()));
  return error;
}

// Writes the entries in a fixed order: project text, extra entries, audio, metadata. It returns at
// the first failure and leaves the partial file in place; write_dawproject_zip removes it.
Result<void> fill_zip(zip::Writer& zip, const std::filesystem::path& path, const build::BuildPlan& plan,
                      std::string_view project_xml, const std::vector<ExtraEntry>& extra) {
  zip::EntryOptions deflated{.method = zip::Method::Deflated, .large_file = false};
  // Audio is kept uncompressed and flagged as large, because a long recording can pass the 4 GiB
  // that the plain 32-bit ZIP size fields can hold.
  zip::EntryOptions stored{.method = zip::Method::Stored, .large_file = true};
  auto text_entry = [&](std::string_view name, std::string_view body) -> Result<void> {
    if (auto r = zip.start_file(name, deflated); !r) return std::unexpected(archive_error(r.error()));
    return zip.write(std::as_bytes(std::span(body.data(), body.size())));
  };
  QUOR_TRY_VOID(text_entry("project.xml", project_xml));
  for (const auto& entry : extra) {
    if (auto r = zip.start_file(entry.name, deflated); !r) return std::unexpected(archive_error(r.error()));
    QUOR_TRY_VOID(zip.write(entry.bytes));
  }
  // Audio files are looked up beside the container. A bare file name has an empty parent path, so
  // the current directory is named explicitly.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // One 1 MiB buffer serves all the items, so memory use doesn't grow with the length of the
  // audio.
  std::vector<std::byte> buffer(1 << 20);
  for (const auto& item : plan.items) {
    std::string name = item.file;
    // ZIP entry names use forward slashes as separators; the file on disk is still opened under
    // the item's own spelling.
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::filesystem::path source = folder / item.file;
    // The source is opened before its entry is started, so a missing file is reported without an
    // empty entry having been begun for it.
    files::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(error::io_error_at_errno(source));
    if (auto r = zip.start_file(name, stored); !r) return std::unexpected(archive_error(r.error()));
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      // A read interrupted by a signal has delivered nothing and is simply repeated. A count of 0
      // is the end of the file, and a short read just writes fewer bytes.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(error::io_error_at_errno(source));
      if (n == 0) break;
      QUOR_TRY_VOID(zip.write(std::span(buffer.data(), static_cast<std::size_t>(n))));
    }
  }
  QUOR_TRY_VOID(text_entry("metadata.xml", dawproject_metadata(plan)));
  if (auto r = zip.finish(); !r) return std::unexpected(archive_error(r.error()));
  // The sync has to follow finish, which completes the archive; syncing earlier would leave its
  // last bytes out. The descriptor is still owned by the zip writer at this point.
  if (::fsync(zip.fd()) != 0) return std::unexpected(error::io_error_at_errno(path));
  return {};
}

}  // namespace

// Builds the ids of the channel's parts from its own id: channel c1 gets c1_m for mute, c1_p for
// pan, c1_v for volume and c1_s0, c1_s0e, c1_s0v for its first send. They stay unique as long as
// the channel id is. No destination means no attribute, which is how the master channel ends the
// routing.
void dawproject_channel(std::string& out, std::string_view indent, std::string_view id,
                        std::uint16_t channels, std::string_view role,
                        const std::optional<std::string>& destination, const mix::ChannelMix* mix,
                        std::string_view device_ids) {
  // Stands in when there is no mix, so the code below reads one reference without null checks. It
  // must live as long as ch, which may refer to it.
  const mix::ChannelMix none;
  const mix::ChannelMix& ch = mix ? *mix : none;
  // Ids and destinations may come from a template or an imported mix, so they are escaped here.
  const std::string escaped_id = xml_escape(id);
  out += fmt::format(
      "{}<Channel id=\"{}\" audioChannels=\"{}\"{} role=\"{}\" solo=\"{}\">\n", indent, escaped_id, channels,
      destination ? fmt::format(" destination=\"{}\"", xml_escape(*destination)) : std::string(), role,
      flag(ch.solo));
  if (!ch.devices.empty()) {
    out += fmt::format("{}  <Devices>\n", indent);
    // The raw text is already an XML element, so escaping it would destroy it; only its ids are
    // changed.
    for (const auto& device : ch.devices)
      out += fmt::format("{}    {}\n", indent, prefixed_ids(device.raw, device_ids));
    out += fmt::format("{}  </Devices>\n", indent);
  }
  out += fmt::format("{}  <Mute id=\"{}_m\" value=\"{}\"/>\n", indent, escaped_id, flag(ch.mute));
  // Maps pan from -1..1 to the 0..1 range declared in the element: -1 gives 0, 0 gives 0.5 and 0.5
  // gives 0.75. An unset pan is centred.
  const double pan = ch.pan ? 0.5 * (static_cast<double>(*ch.pan) + 1.0) : 0.5;
  out += fmt::format("{}  <Pan id=\"{}_p\" max=\"1.0\" min=\"0.0\" unit=\"normalized\" value=\"{}\"/>\n",
                     indent, escaped_id, fixed(pan, 4));
  if (!ch.sends.empty()) {
    out += fmt::format("{}  <Sends>\n", indent);
    for (std::size_t i = 0; i < ch.sends.size(); ++i) {
      const auto& send = ch.sends[i];
      // The s_ in front of the destination matches the channel ids that group_track_xml and
      // effect_returns_xml give to buses. Changing it in one place would leave sends pointing at
      // no channel.
      out += fmt::format("{}    <Send id=\"{}_s{}\" destination=\"s_{}\" type=\"{}\">\n", indent, escaped_id,
                         i, xml_escape(send.to), send.pre ? "pre" : "post");
      out += fmt::format("{}      <Enable id=\"{}_s{}e\" value=\"{}\"/>\n", indent, escaped_id, i,
                         flag(send.enabled));
      // The level is kept in decibels in the mix but written as a linear factor; the declared
      // maximum of 2.0 is about +6 dB.
      out += fmt::format(
          "{}      <Volume id=\"{}_s{}v\" max=\"2.0\" min=\"0.0\" unit=\"linear\" value=\"{}\"/>\n", indent,
          escaped_id, i, fixed(linear_gain(send.level_db), 6));
      out += fmt::format("{}    </Send>\n", indent);
    }
    out += fmt::format("{}  </Sends>\n", indent);
  }
  out += fmt::format("{}  <Volume id=\"{}_v\" max=\"2.0\" min=\"0.0\" unit=\"linear\" value=\"{}\"/>\n",
                     indent, escaped_id, fixed(linear_gain(ch.volume_db), 6));
  out += fmt::format("{}</Channel>\n", indent);
}

namespace {

// Whether an item before `index` carries the same devices, as the files of one mixed track do:
// their elements' ids must not stand twice in the project.
bool devices_written_before(const build::BuildPlan& plan, std::size_t index) {
  const auto& mix = plan.items[index].mix;
  if (!mix || mix->channel.devices.empty()) return false;
  // Looks only at earlier items, so the first carrier of a device list answers false and later
  // ones true. Item 0 has an empty range before it and also answers false.
  return std::any_of(plan.items.begin(), plan.items.begin() + static_cast<std::ptrdiff_t>(index),
                     [&](const build::PlanItem& earlier) {
                       return earlier.mix && earlier.mix->channel.devices == mix->channel.devices;
                     });
}

}  // namespace

void track_xml(const build::BuildPlan& plan, std::string& out, std::string_view indent, std::size_t index,
               const std::optional<std::string>& destination) {
  const auto& item = plan.items[index];
  // Ids count from 1 and follow the item's place in the plan, not its place in the layout.
  // audio_lanes_xml derives the same t number from the same index, which is what joins a clip to
  // its track.
  const std::size_t n = index + 1;
  simple_track(out, indent, fmt::format("t{}", n), "audio", xml_escape(item.name),
               plan.style.hex(item.group));
  const std::string channel = fmt::format("c{}", n);
  // The first item with a given device list uses the plain s_ prefix. If the third item repeats
  // the list, its ids start with c3_d_ instead, which keeps the two copies apart.
  dawproject_channel(out, fmt::format("{}  ", indent), channel, item.channels, "regular", destination,
                     item.mix ? &item.mix->channel : nullptr,
                     devices_written_before(plan, index) ? channel + "_d_" : "s_");
  out += fmt::format("{}</Track>\n", indent);
}

std::string dawproject_metadata(const build::BuildPlan& plan) {
  // A session name may already carry the extension, which doesn't belong in a title. Without a
  // session file a fixed title is used.
  const std::string title = strip_suffix_repeated(plan.session_file.value_or("Zelv session"), ".dawproject");
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<MetaData>\n  <Title>{}</Title>\n"
      "  <Comment>Prepared with Zelv Audio</Comment>\n</MetaData>\n",
      xml_escape(title));
}

namespace {

// A folder track of a group's members, on its own bus (the imported mix's, when it names one).
void group_track_xml(const build::BuildPlan& plan, const mix::Mix* mix, const Group& group, std::size_t n,
                     const std::optional<std::string>& master, std::string& out) {
  // A named bus gets the s_ id that sends refer to. Otherwise the id comes from the group's place
  // in the layout, so a group after one single track is f2 with channel bus2; the numbers may have
  // gaps but don't repeat.
  const std::string channel = group.bus ? "s_" + *group.bus : fmt::format("bus{}", n);
  simple_track(out, "    ", fmt::format("f{}", n), "tracks", xml_escape(group.name),
               plan.style.hex(group.group));
  // Stays null when the group names no bus or the mix doesn't hold it, and the folder's channel is
  // then neutral.
  const mix::ChannelMix* bus_channel = nullptr;
  if (group.bus && mix)
    for (const auto& bus : mix->buses)
      if (bus.id == *group.bus) {
        bus_channel = &bus.channel;
        break;
      }
  dawproject_channel(out, "      ", channel, 2, "submix", master, bus_channel);
  // Members are nested inside the folder's Track and send to its channel rather than to the
  // master, so the group's fader acts on their sum.
  for (const std::size_t member : group.members) track_xml(plan, out, "      ", member, channel);
  out += "    </Track>\n";
}

// A return track for each of the imported mix's effect buses that a track sends to.
void effect_returns_xml(const build::BuildPlan& plan, const mix::Mix& mix,
                        const std::optional<std::string>& master, std::string& out) {
  // A set, so several tracks sending to one bus still give it a single return. Only sends on items
  // count here; without_stray_sends uses the same rule, and the two must stay in step.
  std::set<std::string> targets;
  for (const auto& item : plan.items)
    if (item.mix)
      for (const auto& send : item.mix->channel.sends) targets.insert(send.to);
  for (const auto& bus : mix.buses) {
    if (bus.role != "effect" || !targets.contains(bus.id)) continue;
    const std::string& id = bus.id;
    simple_track(out, "    ", "r_" + id, "audio", xml_escape(bus.name), kGrey);
    dawproject_channel(out, "      ", "s_" + id, 2, "effect", master, &bus.channel);
    out += "    </Track>\n";
  }
}

// The tracks: master, video, the layout's tracks and groups, MIDI, effect returns.
void structure_xml(const build::BuildPlan& plan, const mix::Mix* mix, std::string& out) {
  out += "  <Structure>\n";
  simple_track(out, "    ", "tmaster", "", "Master", kGrey);
  // The master has no destination, and its id is the one that the top-level tracks, folders and
  // returns below name as theirs.
  dawproject_channel(out, "      ", "master", 2, "master", std::nullopt, mix ? &mix->master : nullptr);
  out += "    </Track>\n";
  const std::optional<std::string> master = "master";
  if (plan.video) {
    simple_track(out, "    ", "tvideo", "video", "Video", kGrey);
    dawproject_channel(out, "      ", "cvideo", 2, "regular", master, nullptr);
    out += "    </Track>\n";
  }
  const auto entries = layout(plan);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (const auto* single = std::get_if<Single>(&entries[e])) {
      track_xml(plan, out, "    ", single->index, master);
      continue;
    }
    // An entry that isn't a Single must be a Group, since std::get throws on any other
    // alternative. The number passed is the entry's place in the layout counted from 1.
    group_track_xml(plan, mix, std::get<Group>(entries[e]), e + 1, master, out);
  }
  // MIDI ids count from 0, unlike the audio ids; midi_lanes_xml numbers its lanes the same way.
  for (std::size_t m = 0; m < plan.midi.size(); ++m) {
    const auto& midi = plan.midi[m];
    simple_track(out, "    ", fmt::format("tm{}", m), "notes", xml_escape(midi.name),
                 plan.style.hex(midi.group));
    dawproject_channel(out, "      ", fmt::format("cm{}", m), 2, "regular", master, nullptr);
    out += "    </Track>\n";
  }
  if (mix) effect_returns_xml(plan, *mix, master, out);
  out += "  </Structure>\n";
}

// The video's lane: one clip from 0 as long as the video (or the longest item).
void video_lane_xml(const build::BuildPlan& plan, std::string& out) {
  double length = 0;
  if (plan.video->duration_secs) {
    length = *plan.video->duration_secs;
  } else {
    // Without a known duration the video reaches to the latest item end: items at 10 s lasting 5 s
    // and at 2 s lasting 20 s give 22. Ends that are NaN are skipped, and with no items the length
    // is 0.
    for (const auto& item : plan.items) {
      const double end = item.position_secs + item.length_secs;
      if (!std::isnan(end)) length = std::max(length, end);
    }
  }
  const std::string d = fixed(length, 6);
  out += "      <Lanes id=\"lvideo\" track=\"tvideo\">\n";
  out += "        <Clips id=\"clvideo\">\n";
  out += fmt::format(
      "          <Clip time=\"0.0\" duration=\"{0}\" contentTimeUnit=\"seconds\" playStart=\"0.0\" "
      "playStop=\"{0}\" name=\"Video\">\n",
      d);
  out += fmt::format(
      "            <Video id=\"video\" timeUnit=\"seconds\" channels=\"{}\" duration=\"{}\" "
      "sampleRate=\"{}\">\n",
      plan.video->has_audio ? 2 : 0, d, plan.sample_rate);
  // Marked external because fill_zip copies the plan's items and not the video, so the project
  // refers to a file outside the container.
  out += fmt::format("              <File path=\"{}\" external=\"true\"/>\n", xml_escape(plan.video->file));
  out += "            </Video>\n          </Clip>\n        </Clips>\n      </Lanes>\n";
}

// One lane per item with its one clip.
void audio_lanes_xml(const build::BuildPlan& plan, std::string& out) {
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    const std::size_t k = i + 1;
    // The same text serves as clip duration, play stop and audio duration, so rounding can't make
    // them disagree.
    const std::string l = fixed(item.length_secs, 6);
    out += fmt::format("      <Lanes id=\"l{0}\" track=\"t{0}\">\n        <Clips id=\"cl{0}\">\n", k);
    out += fmt::format(
        "          <Clip time=\"{}\" duration=\"{}\" contentTimeUnit=\"seconds\" playStart=\"0.0\" "
        "playStop=\"{}\" "
        "name=\"{}\" color=\"{}\">\n",
        fixed(item.position_secs, 6), l, l, xml_escape(item.name), plan.style.hex(item.group));
    out += fmt::format(
        "            <Audio id=\"a{}\" timeUnit=\"seconds\" algorithm=\"raw\" channels=\"{}\" "
        "duration=\"{}\" "
        "sampleRate=\"{}\">\n",
        k, item.channels, l, plan.sample_rate);
    // Not marked external, since fill_zip puts this file into the container.
    out += fmt::format("              <File path=\"{}\"/>\n", xml_escape(item.file));
    out += "            </Audio>\n          </Clip>\n        </Clips>\n      </Lanes>\n";
  }
}

// One lane per MIDI file, in beats, its notes in one clip.
void midi_lanes_xml(const build::BuildPlan& plan, std::string& out) {
  for (std::size_t m = 0; m < plan.midi.size(); ++m) {
    const auto& midi = plan.midi[m];
    const std::string b = fixed(midi.length_beats, 6);
    // The lane sets its own unit because the Lanes element around it counts in seconds, while MIDI
    // positions and lengths are in beats.
    out += fmt::format(
        "      <Lanes id=\"lm{0}\" track=\"tm{0}\" timeUnit=\"beats\">\n        <Clips id=\"clm{0}\">\n", m);
    out += fmt::format(
        "          <Clip time=\"0.0\" duration=\"{0}\" playStart=\"0.0\" playStop=\"{0}\" name=\"{1}\" "
        "color=\"{2}\">\n",
        b, xml_escape(midi.name), plan.style.hex(midi.group));
    out += fmt::format("            <Notes id=\"nm{}\">\n", m);
    // Velocity is scaled from 0..127 to 0..1, so 100 becomes 0.7874 and 127 becomes 1.0000.
    // Dividing by 127.0 keeps the fraction even if the velocity is an integer. The release
    // velocity is a fixed middle value.
    for (const auto& note : midi.notes)
      out += fmt::format(
          "              <Note time=\"{}\" duration=\"{}\" channel=\"{}\" key=\"{}\" vel=\"{}\" "
          "rel=\"0.5\"/>\n",
          fixed(note.start, 6), fixed(note.length, 6), note.channel, note.key,
          fixed(note.velocity / 127.0, 4));
    out += "            </Notes>\n          </Clip>\n        </Clips>\n      </Lanes>\n";
  }
}

// The arrangement's tempo map, in beats: the transport's tempo from the start, then each change,
// held until the next.
void tempo_automation_xml(const build::BuildPlan& plan, std::string& out) {
  // With no changes the Transport's tempo says everything, and without a tempo there is no value
  // for the point at 0, so no automation is written in either case.
  if (!plan.tempo || plan.tempo_changes.empty()) return;
  out += "    <TempoAutomation id=\"tempoAutomation\" timeUnit=\"beats\" unit=\"bpm\">\n";
  out += "      <Target parameter=\"tempo\"/>\n";
  // Uses the same text function as the Transport's Tempo element, so the first point and the
  // transport agree.
  out += fmt::format("      <RealPoint time=\"0.0\" value=\"{}\" interpolation=\"hold\"/>\n",
                     session_tempo_text(*plan.tempo));
  // Changes are written in plan order without sorting. Rounding to six decimals before taking the
  // shortest text keeps floating-point noise out of the value.
  for (const auto& c : plan.tempo_changes)
    out += fmt::format("      <RealPoint time=\"{}\" value=\"{}\" interpolation=\"hold\"/>\n",
                       fixed(c.beat, 6), numbers::shortest_text(numbers::round_half_away(c.bpm, 6)));
  out += "    </TempoAutomation>\n";
}

// The plan again without the sends of its mix that name a bus the project won't hold (a submix no
// folder stands for, a channel of the source project that is no bus), so that every send of the
// project names one of its channels; nothing when every send does. The buses held are the folders'
// and the returns of the effect buses the tracks send to.
std::optional<build::BuildPlan> without_stray_sends(const build::BuildPlan& plan) {
  // Holds bus ids without the s_ prefix, as they stand in send.to. It must match what
  // structure_xml writes: a bus listed here but not written would leave a send without a channel.
  std::set<std::string> held;
  for (const auto& entry : layout(plan))
    if (const auto* group = std::get_if<Group>(&entry); group && group->bus) held.insert(*group->bus);
  // Only sends from items keep an effect bus. If a bus sends to an effect that no track feeds,
  // that effect gets no return, so the bus loses the send.
  if (plan.mix)
    for (const auto& bus : plan.mix->mix.buses)
      if (bus.role == "effect")
        for (const auto& item : plan.items)
          if (item.mix && std::any_of(item.mix->channel.sends.begin(), item.mix->channel.sends.end(),
                                      [&](const mix::SendMix& send) { return send.to == bus.id; }))
            held.insert(bus.id);
  const auto stray = [&](const mix::SendMix& send) { return !held.contains(send.to); };
  // Every channel of the mix the project writes, in `p`.
  const auto channels = [](auto& p) {
    std::vector<decltype(&p.mix->mix.master)> out;
    for (auto& item : p.items)
      if (item.mix) out.push_back(&item.mix->channel);
    if (p.mix) {
      out.push_back(&p.mix->mix.master);
      for (auto& bus : p.mix->mix.buses) out.push_back(&bus.channel);
    }
    return out;
  };
  const auto held_all = [&](const mix::ChannelMix* channel) {
    return std::none_of(channel->sends.begin(), channel->sends.end(), stray);
  };
  const auto given = channels(plan);
  if (std::all_of(given.begin(), given.end(), held_all)) return std::nullopt;
  // The plan is copied only once a stray send is found. The pointers must be collected again from
  // the copy, because those in given still point into the caller's plan.
  build::BuildPlan out = plan;
  for (mix::ChannelMix* channel : channels(out)) std::erase_if(channel->sends, stray);
  return out;
}

// Expects a plan whose sends already name written channels; dawproject_xml sees to that. The mix
// pointer is null without an imported mix, and the channels built from it are then neutral.
std::string project_text(const build::BuildPlan& plan) {
  const mix::Mix* mix = plan.mix ? &plan.mix->mix : nullptr;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project version=\"1.0\">\n";
  out += "  <Application name=\"Zelv Audio\" version=\"0.1.0\"/>\n";
  out += "  <Transport>\n";
  out += fmt::format("    <Tempo id=\"tempo\" max=\"999.0\" min=\"20.0\" unit=\"bpm\" value=\"{}\"/>\n",
                     plan.tempo ? session_tempo_text(*plan.tempo) : std::string("120"));
  out += "    <TimeSignature id=\"timesig\" denominator=\"4\" numerator=\"4\"/>\n";
  out += "  </Transport>\n";
  structure_xml(plan, mix, out);
  out += "  <Arrangement id=\"arrangement\">\n";
  out += "    <Lanes id=\"lanes\" timeUnit=\"seconds\">\n";
  if (plan.video) video_lane_xml(plan, out);
  audio_lanes_xml(plan, out);
  midi_lanes_xml(plan, out);
  out += "    </Lanes>\n";
  // Comes after the Lanes element is closed, since the tempo map belongs to the arrangement and
  // not to a lane.
  tempo_automation_xml(plan, out);
  out += "  </Arrangement>\n</Project>\n";
  return out;
}

}  // namespace

std::string dawproject_xml(const build::BuildPlan& plan) {
  // The reduced plan is used if one was needed; otherwise the caller's plan is read directly, with
  // no copy.
  if (const auto routed = without_stray_sends(plan)) return project_text(*routed);
  return project_text(plan);
}

Result<void> write_dawproject_zip(const std::filesystem::path& path, const build::BuildPlan& plan,
                                  std::string_view project_xml, const std::vector<ExtraEntry>& extra) {
  // Returns at once if the file can't be created, before the unlink below is reached, so a file
  // that already stood at the path is not deleted.
  QUOR_TRY(files::Fd fd, files::create_exclusive(path));
  auto zip = zip::Writer::open(std::move(fd), path);
  Result<void> done = zip ? fill_zip(*zip, path, plan, project_xml, extra)
                          : Result<void>(std::unexpected(archive_error(zip.error())));
  // From here on the file is one this call created, so any failure, in opening the writer or
  // filling it, removes it.
  if (!done) ::unlink(path.c_str());
  return done;
}

// A state that can't be carried costs one note and is skipped, so the rest of the session can
// still be written. The accepted files are held in memory in full, each up to the cap, until the
// container is written.
std::vector<ExtraEntry> state_entries(const build::BuildPlan& plan, std::vector<std::string>& notes) {
  std::vector<ExtraEntry> out;
  if (!plan.mix) return out;
  for (const std::string& rel : plan.mix->mix.state_files()) {
    std::string name = rel;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Only a file inside the mix folder may travel: a path pointing elsewhere would ship whatever
    // it names (keys, mail) inside a file the user sends on.
    const auto inside = files::contained_path(plan.mix->folder, name);
    if (!inside) {
      notes.push_back(fmt::format("The device state {} was left out: it lies outside the mix folder.", name));
      continue;
    }
    struct stat st {};
    // Only regular files pass; a directory or a pipe under that name is left out with a note, the
    // same as a missing file.
    if (::stat(inside->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      notes.push_back(fmt::format("The device state {} was left out: it isn't a file Zelv can read.", name));
      continue;
    }
    auto bytes = files::read_whole(*inside, kStateFileCap);
    if (!bytes) {
      // An error of kind Message is taken to mean that the cap was exceeded, and other kinds count
      // as read failures. The size in the sentence is fixed text, so it has to change together
      // with kStateFileCap.
      notes.push_back(fmt::format("The device state {} was left out: {}", name,
                                  bytes.error().kind() == error::ErrorKind::Message
                                      ? "it is larger than 64 MB."
                                      : "it couldn't be read."));
      continue;
    }
    // The entry keeps its path relative to the mix folder, with forward slashes, as its name in
    // the container. The name is moved from here, so it can't be used in a note afterwards.
    out.push_back({std::move(name), std::move(*bytes)});
  }
  return out;
}

Result<std::vector<std::string>> write_dawproject(const build::BuildPlan& plan,
                                                  const std::filesystem::path& path) {
  std::vector<std::string> notes;
  // Runs before the container exists, and its notes reach the caller only on success; if writing
  // fails, the error is returned instead of them.
  const auto extra = state_entries(plan, notes);
  QUOR_TRY_VOID(write_dawproject_zip(path, plan, dawproject_xml(plan), extra));
  return notes;
}

}  // namespace quor_core::session
