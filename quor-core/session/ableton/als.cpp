#include "quor-core/session/ableton/als.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/layout.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"
#include "quor-core/session/toolkit/xml_text.hpp"

namespace quor_core::als {
namespace {

constexpr std::string_view kIdsOutOfRange = "its ids are out of range";

// Clips sit inside <Events> eight tabs deep; their own lines are one tab deeper.
constexpr std::string_view kClipIndent = "\t\t\t\t\t\t\t\t\t";
constexpr std::string_view kEventsIndent = "\t\t\t\t\t\t\t\t";

std::string num(double value) { return numbers::shortest_text(value); }

// A clip text by file name, without the line feed that ends the file: a clip's lines are indented
// one by one for <Events>, and a key track or a note is joined to the text before it. Their slots,
// filled with fmt:
// - audio_clip.xml: {0} id, {1} start beats, {2} end beats, {3} length seconds, {4} name,
//   {5} colour, {6} relative path, {7} path, {8} file size, {9} default duration, {10} sample
//   rate, {11} length beats;
// - midi_clip.xml: {0} length in beats, {1} name, {2} colour, {3} key tracks, {4} next note id;
// - midi_key_track.xml: {0} id, {1} note lines, {2} pitch (it sits inside <KeyTracks>, ten tabs
//   deep);
// - midi_note.xml: {0} time, {1} duration, {2} velocity, {3} note id.
std::string_view clip_text(std::string_view file) {
  std::string_view text = internal::text(file);
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// A multi-line text moved `indent` deeper, line by line, and framed for <Events>…</Events>.
std::string as_events(std::string_view clip) {
  std::string out = "\n";
  std::size_t at = 0;
  while (at <= clip.size()) {
    const auto nl = clip.find('\n', at);
    const auto line = clip.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    out.append(kClipIndent).append(line).push_back('\n');
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  out.append(kEventsIndent);
  return out;
}

// Joins a relative file under a root as text, with "/" separators.
std::string joined_path(const std::filesystem::path& root, std::string_view file) {
  std::string r = error::path_text(root);
  std::string f(file);
  std::replace(r.begin(), r.end(), '\\', '/');
  std::replace(f.begin(), f.end(), '\\', '/');
  if (r.empty()) return f;
  if (r.back() != '/') r.push_back('/');
  return r + f;
}

bool is_pointee_name(std::string_view name) {
  return name == "Pointee" || name == "AutomationTarget" || name.starts_with("ControllerTargets.") ||
         (name.size() >= 16 && name.ends_with("ModulationTarget"));
}

// The file's own length in samples: its planned frames, and only when those are unknown the
// clip's length at the rate (a clip is never shorter than 1 ms, a file can be).
std::uint64_t default_duration(const build::PlanItem& item, double length_secs, std::uint32_t sample_rate) {
  if (item.frames > 0) return item.frames;
  return static_cast<std::uint64_t>(numbers::round_half_away(length_secs * double(sample_rate)));
}

// The plan's tempo changes as the set keeps them: each tempo in the set's range, and the seconds
// of each change counted from the set's own (rounded) tempo.
std::vector<midi::TempoChange> tempo_map(double tempo, const build::BuildPlan& plan) {
  std::vector<midi::TempoChange> changes;
  if (!plan.tempo) return changes;
  for (const auto& c : plan.tempo_changes) {
    const double secs = midi::seconds_at(c.beat, tempo, changes);
    changes.push_back({.beat = c.beat, .secs = secs, .bpm = set_tempo(c.bpm)});
  }
  return changes;
}

// The main track's tempo envelope after its first event: at each change the tempo before it and
// the new one, at one time, so that each tempo holds until the next.
std::string tempo_events(double tempo, std::span<const midi::TempoChange> changes) {
  std::string out;
  std::uint64_t id = 2;
  double before = tempo;
  for (const auto& c : changes) {
    for (const double value : {before, c.bpm})
      out += fmt::format("\n\t\t\t\t\t\t\t\t<FloatEvent Id=\"{}\" Time=\"{}\" Value=\"{}\" />", id++,
                         num(c.beat), num(value));
    before = c.bpm;
  }
  return out;
}

}  // namespace

double set_tempo(std::optional<double> tempo) noexcept {
  double t = tempo.value_or(120.0);
  if (!std::isfinite(t)) t = 120.0;
  t = std::clamp(t, 20.0, 999.0);
  return numbers::round_half_away(t, 3);
}

int palette(lexicon::Group group) noexcept {
  switch (group) {
    case lexicon::Group::Drums: return 14;
    case lexicon::Group::Bass: return 15;
    case lexicon::Group::Guitars: return 17;
    case lexicon::Group::Keys: return 18;
    case lexicon::Group::Synths: return 20;
    case lexicon::Group::StringsBrass: return 22;
    case lexicon::Group::Vocals: return 24;
    case lexicon::Group::Fx: return 16;
    case lexicon::Group::Reference: return 27;
    case lexicon::Group::Unknown: return 13;
  }
  return 13;
}

std::string fill(std::string_view text, std::span<const std::pair<std::string_view, std::string>> pairs) {
  // One pass over the template: a value is never searched again, so a track named "{{CLIPS}}"
  // keeps its name instead of having markup spliced into an attribute.
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t best = std::string_view::npos;
    const std::pair<std::string_view, std::string>* which = nullptr;
    for (const auto& pair : pairs) {
      if (pair.first.empty()) continue;
      const auto hit = text.find(pair.first, at);
      if (hit < best) {
        best = hit;
        which = &pair;
      }
    }
    if (!which) break;
    out.append(text.substr(at, best - at)).append(which->second);
    at = best + which->first.size();
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string xml_escape(std::string_view raw) {
  return session::xml_escape(text::lossy_utf8(raw), session::XmlTab::Drop);
}

std::vector<std::pair<std::string_view, std::string>> mix_values(const mix::ChannelMix* channel) {
  const bool level = channel && channel->volume_db && std::isfinite(*channel->volume_db);
  const double volume = session::linear_gain(level ? channel->volume_db : std::nullopt);
  double pan = 0.0;
  if (channel && channel->pan && std::isfinite(*channel->pan))
    pan = std::clamp(double(*channel->pan), -1.0, 1.0);
  const bool muted = channel && channel->mute;
  return {{"{{VOLUME}}", fmt::format("{:.6f}", volume)},
          {"{{PAN}}", fmt::format("{:.4f}", pan)},
          {"{{SPEAKER}}", muted ? "false" : "true"}};
}

Result<std::string> renumber(std::string_view text, std::uint64_t& counter) {
  std::uint64_t next = counter;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (auto lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const auto name_end = text.find_first_of(" />", lt + 1);
    if (name_end == std::string_view::npos) break;
    const auto name = text.substr(lt + 1, name_end - lt - 1);
    if (!is_pointee_name(name) || text.substr(name_end).substr(0, 5) != " Id=\"") continue;
    const auto value_at = name_end + 5;
    auto quote = text.find('"', value_at);
    if (quote == std::string_view::npos) quote = text.size();
    // The value handed out and the one after it must both fit: the set records the latter.
    if (next == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected(QuorError::message(std::string(kIdsOutOfRange)));
    out.append(text.substr(copied, value_at - copied)).append(std::to_string(next));
    ++next;
    copied = quote;
    lt = quote == text.size() ? quote - 1 : quote;
  }
  out.append(text.substr(copied));
  counter = next;
  return out;
}

std::optional<std::uint64_t> id_value(std::string_view text) noexcept {
  if (const auto q = text.find('"'); q != std::string_view::npos) text = text.substr(0, q);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t file_size_at(const std::filesystem::path& root, std::string_view file) {
  if (file.find('\0') != std::string_view::npos) return 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(root / std::filesystem::path(std::string(file)), ec);
  return ec ? 0 : size;
}

std::string audio_track(const build::PlanItem& item, std::uint64_t track_id,
                        std::optional<std::uint64_t> group, const std::filesystem::path& link_root,
                        double tempo, std::uint32_t sample_rate, std::uint64_t file_size,
                        std::span<const midi::TempoChange> changes) {
  const double length = std::isfinite(item.length_secs) ? std::max(item.length_secs, 0.001) : 0.001;
  const double position = std::isfinite(item.position_secs) ? item.position_secs : 0.0;
  const double start = midi::beats_at(position, tempo, changes);
  const double length_beats = midi::beats_at(position + length, tempo, changes) - start;
  const int colour = palette(item.group);
  const std::string name = xml_escape(item.name);
  std::string relative = item.file;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const auto clip = fmt::format(fmt::runtime(clip_text("audio_clip.xml")), 0, num(start),
                                num(start + length_beats), num(length), name, colour, xml_escape(relative),
                                xml_escape(joined_path(link_root, item.file)), file_size,
                                default_duration(item, length, sample_rate), sample_rate, num(length_beats));
  const mix::ChannelMix* channel = item.mix ? &item.mix->channel : nullptr;
  std::vector<std::pair<std::string_view, std::string>> pairs{
      {"{{ID}}", std::to_string(track_id)},
      {"{{NAME}}", name},
      {"{{COLOR}}", fmt::format("{:02}", colour)},
      {"{{GROUP}}", group ? std::to_string(*group) : "-1"},
      {"{{OUT}}", group ? "AudioOut/GroupTrack" : "AudioOut/Main"},
      {"{{CLIPS}}", as_events(clip)}};
  for (auto& pair : mix_values(channel)) pairs.push_back(std::move(pair));
  return fill(internal::text("audio_track.xml"), pairs);
}

std::string group_track(std::uint64_t track_id, std::string_view name, lexicon::Group colour,
                        const mix::ChannelMix* channel) {
  std::vector<std::pair<std::string_view, std::string>> pairs{
      {"{{ID}}", std::to_string(track_id)},
      {"{{NAME}}", xml_escape(name)},
      {"{{COLOR}}", fmt::format("{:02}", palette(colour))}};
  for (auto& pair : mix_values(channel)) pairs.push_back(std::move(pair));
  return fill(internal::text("group_track.xml"), pairs);
}

std::string midi_track(const build::PlanMidi& midi, std::uint64_t track_id) {
  // By pitch, then by start; notes of one pitch keep their order at equal starts.
  std::map<std::uint8_t, std::vector<const midi::Note*>> by_key;
  for (const auto& note : midi.notes) by_key[note.key].push_back(&note);
  std::string key_tracks;
  std::uint64_t key_id = 0;
  std::uint64_t note_id = 1;
  constexpr double kShortest = 1.0 / 960.0;
  for (auto& [key, notes] : by_key) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto* a, const auto* b) { return a->start < b->start; });
    std::string lines;
    for (const auto* note : notes) {
      const double time = note->start > 0 ? note->start : 0.0;
      const double duration = note->length > kShortest ? note->length : kShortest;
      const int velocity = note->velocity == 0 ? 1 : note->velocity;
      lines += fmt::format(fmt::runtime(clip_text("midi_note.xml")), num(time), num(duration), velocity,
                           note_id++);
    }
    key_tracks += fmt::format(fmt::runtime(clip_text("midi_key_track.xml")), key_id++, lines, key);
  }
  const double length = midi.length_beats > 0 && std::isfinite(midi.length_beats) ? midi.length_beats : 4.0;
  const int colour = palette(midi.group);
  const std::string name = xml_escape(midi.name);
  const auto clip =
      fmt::format(fmt::runtime(clip_text("midi_clip.xml")), num(length), name, colour, key_tracks, note_id);
  std::vector<std::pair<std::string_view, std::string>> pairs{{"{{ID}}", std::to_string(track_id)},
                                                              {"{{NAME}}", name},
                                                              {"{{COLOR}}", fmt::format("{:02}", colour)},
                                                              {"{{GROUP}}", "-1"},
                                                              {"{{OUT}}", "AudioOut/Main"},
                                                              {"{{CLIPS}}", as_events(clip)}};
  for (auto& pair : mix_values(nullptr)) pairs.push_back(std::move(pair));
  return fill(internal::text("midi_track.xml"), pairs);
}

std::string als_xml(const build::BuildPlan& plan, const std::filesystem::path& link_root,
                    const std::filesystem::path& read_root) {
  const double tempo = set_tempo(plan.tempo ? std::optional<double>(*plan.tempo) : std::nullopt);
  const auto changes = tempo_map(tempo, plan);
  std::uint64_t pointee = kFirstPointee;
  std::uint64_t track_id = kFirstTrackId;
  std::string tracks;
  // A set written from scratch hands out a few hundred ids per track from 22476 up, so the counter
  // cannot come near its limit; a failure here would be a fault of ours.
  const auto append = [&](std::string_view text) {
    auto renumbered = renumber(text, pointee);
    tracks += renumbered ? *renumbered : std::string(text);
  };
  const auto item_track = [&](std::size_t index, std::optional<std::uint64_t> group, std::uint64_t id) {
    const auto& item = plan.items[index];
    append(audio_track(item, id, group, link_root, tempo, plan.sample_rate,
                       file_size_at(read_root, item.file), changes));
  };
  for (const auto& entry : session::layout(plan)) {
    if (const auto* single = std::get_if<session::Single>(&entry)) {
      item_track(single->index, std::nullopt, track_id++);
      continue;
    }
    const auto& group = std::get<session::Group>(entry);
    const mix::ChannelMix* channel = nullptr;
    if (plan.mix && group.bus) {
      for (const auto& bus : plan.mix->mix.buses)
        if (bus.id == *group.bus) {
          channel = &bus.channel;
          break;
        }
    }
    const std::uint64_t group_id = track_id;
    append(group_track(group_id, group.name, group.group, channel));
    std::uint64_t member_id = group_id + 1;
    for (const auto index : group.members) item_track(index, group_id, member_id++);
    track_id = member_id;
  }
  for (const auto& midi : plan.midi) append(midi_track(midi, track_id++));
  std::string doc = fill(internal::text("head.xml"), std::vector<std::pair<std::string_view, std::string>>{
                                                         {"{{NEXT_POINTEE}}", std::to_string(pointee)}});
  doc += tracks;
  doc += fill(internal::text("tail.xml"),
              std::vector<std::pair<std::string_view, std::string>>{
                  {"{{TEMPO}}", num(tempo)}, {"{{TEMPO_CHANGES}}", tempo_events(tempo, changes)}});
  return doc;
}

Result<void> write_gz(std::string_view text, const std::filesystem::path& path) {
  const std::string_view whole[] = {text};
  return write_gz(std::span<const std::string_view>(whole), path);
}

Result<void> write_gz(std::span<const std::string_view> pieces, const std::filesystem::path& path) {
  z_stream zs{};
  // Window bits 15 + 16 asks for a gzip wrapper; zlib writes it without a name and with time 0.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(QuorError::internal("The set's compressor could not start."));
  // Through one small buffer into the output, which grows as it fills: sets shrink many times
  // over, and fresh memory costs more than the copy.
  constexpr std::size_t kChunk = 256 * 1024;
  std::vector<unsigned char> chunk(kChunk);
  std::string out;
  std::size_t piece = 0;
  std::string_view left;  // of the piece being compressed
  int rc = Z_OK;
  while (true) {
    while (left.empty() && piece < pieces.size()) left = pieces[piece++];
    // In steps: one call takes at most 4 GiB of input.
    const auto step = std::min<std::size_t>(left.size(), 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(left.data()));
    zs.avail_in = static_cast<uInt>(step);
    const bool last = step == left.size() && piece == pieces.size();
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(kChunk);
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    left.remove_prefix(step - zs.avail_in);
    out.append(reinterpret_cast<const char*>(chunk.data()), kChunk - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(QuorError::internal("The set could not be compressed."));
  return files::write_replacing(path, out);
}

Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& link_root,
                   const std::filesystem::path& output) {
  const auto read_root = output.has_parent_path() ? output.parent_path() : link_root;
  return write_gz(als_xml(plan, link_root, read_root), output);
}

namespace internal {

std::string_view text(std::string_view file) noexcept {
  for (const auto& entry : text_files())
    if (entry.file == file) return entry.text;
  return {};
}

}  // namespace internal
}  // namespace quor_core::als
