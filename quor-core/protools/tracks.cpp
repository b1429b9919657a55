/*
 * Fills a Pro Tools session with a spec's audio files by sending numbered commands through
 * Host::call, in one of two ways. build_basic imports file by file, letting Pro Tools make a track
 * each time, and then renames that track. build_with_folders makes the tracks first, imports the
 * files in one command, places the resulting clips and colours the tracks. A part's index in
 * spec.tracks ties its track id to its clips, so that order must hold through the whole build.
 * Problems that needn't stop a build are added to the caller's notes.
 */
#include "quor-core/protools/tracks.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/protools/proto.hpp"
#include "quor-core/session/parts.hpp"

namespace quor_core::ptsl {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Indexed by the numeric value of lexicon::Group, as is kColours below. The ten entries of both
// tables must stay in the enum's order, and a new group needs an entry in each.
constexpr std::string_view kLabels[] = {
    "Drums",  "Bass", "Guitars",          "Keys",   "Synths", "Strings and Brass",
    "Vocals", "FX",   "Reference or Mix", "Unknown"};
constexpr Rgb kColours[] = {{0xFF, 0x5A, 0x5F}, {0xFF, 0x9F, 0x43}, {0xFF, 0xD1, 0x66}, {0x7B, 0xD3, 0x89},
                            {0x2E, 0xC4, 0xB6}, {0x4D, 0x96, 0xFF}, {0x9B, 0x6B, 0xFF}, {0xC4, 0x9A, 0x6C},
                            {0x8A, 0x8F, 0x98}, {0x5B, 0x62, 0x70}};

// A missing key and a value that isn't text both give an empty string, so callers can't tell them
// from text that is really empty.
std::string text_of(const Value& object, std::string_view key) {
  const auto* value = object.find(key);
  return value != nullptr && value->string() != nullptr ? *value->string() : std::string();
}

// Paths are raw bytes that may not be valid UTF-8, which JSON text needs. clips_of compares this
// same text with the path in the reply, so the import and the lookup must both convert through
// here.
std::string path_utf8(const fs::path& path) { return text::lossy_utf8(path.native()); }

// The position is a sample offset sent as decimal text, not as a JSON number: 48000 becomes
// "location": "48000" with the time type TLType_Samples.
Value location(std::uint64_t position) {
  Value inner(Value::Object{});
  inner.set("location", fmt::format("{}", position));
  inner.set("time_type", "TLType_Samples");
  Value out(Value::Object{});
  out.set("location_type", "Start");
  out.set("location", std::move(inner));
  return out;
}

// Counts without a format here, such as 0, 5 or 7, give nullopt, and make_tracks then stops the
// build.
std::optional<std::string_view> track_format(std::uint16_t channels) {
  switch (channels) {
    case 1: return "TF_Mono";
    case 2: return "TF_Stereo";
    case 3: return "TF_LCR";
    case 4: return "TF_Quad";
    case 6: return "TF_5_1";
    case 8: return "TF_7_1";
    default: return std::nullopt;
  }
}

// The first text of the reply's list `key`, if any.
std::optional<std::string> first_text(const Value& reply, std::string_view key) {
  const auto* list = reply.find(key);
  if (list == nullptr || !list->is_array() || list->array()->empty()) return std::nullopt;
  // Just the first element counts: if it isn't text, later ones aren't tried.
  const auto* text = list->array()->front().string();
  return text != nullptr ? std::optional(*text) : std::nullopt;
}

// Matches the whole type or its last part after an underscore, so "TT_Aux" matches "Aux" but
// "TT_PreAux" doesn't. The size comparison must come before the index: for "TT_Aux" it reads
// character 6 - 3 - 1 = 2, the underscore.
bool ends_with_word(std::string_view type, std::string_view word) {
  return type == word ||
         (type.size() > word.size() && type.ends_with(word) && type[type.size() - word.size() - 1] == '_');
}

// Folders and auxes are the template tracks that parts can be placed by; other types give nullopt.
// The flag matters later: parts go inside a folder but after an aux.
std::optional<Anchor> anchor_of(const TrackInfo& track) {
  for (std::string_view word : {"RoutingFolder", "BasicFolder"}) {
    if (ends_with_word(track.type, word)) return Anchor{track.name, true};
  }
  if (ends_with_word(track.type, "Aux")) return Anchor{track.name, false};
  return std::nullopt;
}

// The default puts a track at the end of the session. With a track name set, the position is
// relative to that track.
struct Placement {
  std::string position = "TIPoint_Last";
  std::optional<std::string> track;
};

}  // namespace

// The index isn't checked, so the group must be one of the enum's ten values.
std::string_view group_label(lexicon::Group group) noexcept {
  return kLabels[static_cast<std::size_t>(group)];
}
Rgb group_colour(lexicon::Group group) noexcept { return kColours[static_cast<std::size_t>(group)]; }

std::expected<std::vector<TrackInfo>, std::string> track_list(Host& host) {
  Value filter(Value::Object{});
  filter.set("filter", "All");
  filter.set("is_inverted", false);
  Value page(Value::Object{});
  page.set("limit", std::uint64_t{0});
  page.set("offset", std::uint64_t{0});
  Value request(Value::Object{});
  request.set("track_filter_list", Value(Value::Array{std::move(filter)}));
  request.set("pagination_request", std::move(page));
  auto reply = host.call(3, std::move(request));
  if (!reply) return std::unexpected(std::move(reply).error());
  std::vector<TrackInfo> tracks;
  const auto* list = reply->find("track_list");
  // A reply without a list counts as a session with no tracks; an error is returned just when the
  // call itself fails.
  if (list == nullptr || !list->is_array()) return tracks;
  for (const Value& element : *list->array()) {
    tracks.push_back({text_of(element, "id"), text_of(element, "name"), text_of(element, "type")});
  }
  return tracks;
}

// Makes a name for Pro Tools in a fixed order: replace, trim, cut, then fall back. " Kick/Snare "
// becomes "Kick-Snare", and a name of nothing but spaces becomes "Track". A lone line break
// becomes "-", because control characters are replaced before the trim could remove them as white
// space.
std::string pt_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  // next_code_point moves `at` on past the character it read, which is why the loop has no step of
  // its own.
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = text::next_code_point(name, at);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    text::append_utf8(replaced, control || c == U'/' || c == U':' || c == U'\\' ? U'-' : c);
  }
  const std::string_view trimmed = text::trim_white_space(replaced);
  std::size_t end = 0;
  // Counts code points but ends with a byte offset, so the cut can't split a multi-byte character.
  // Sixty two-byte characters are kept whole as 120 bytes.
  for (int kept = 0; kept < 60 && end < trimmed.size(); ++kept) (void)text::next_code_point(trimmed, end);
  std::string out(trimmed.substr(0, end));
  return out.empty() ? std::string("Track") : out;
}

// Reads six hex digits, with or without leading # signs and surrounding white space. Anything of
// another length, or with a character that isn't a hex digit among the six, gives nullopt.
std::optional<Rgb> hex_rgb(std::string_view text) {
  std::string_view digits = text::trim_white_space(text);
  while (digits.starts_with('#')) digits.remove_prefix(1);
  // Of eight digits the last six are the colour, so "80FF5A5F" reads as FF5A5F.
  if (digits.size() == 8) digits.remove_prefix(2);
  if (digits.size() != 6) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = nibble(digits[2 * i]);
    const int low = nibble(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte: "5A" is 5 * 16 + 10 = 90.
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

// Entries that aren't readable colours are left out, so palette indexes can differ from those in
// the JSON. `places` records the original index of each colour kept: "#FF0000", 7, "#00FF00" gives
// two colours and the places 0 and 2. It is appended to, not cleared, so pass an empty vector.
Palette colour_list_from_json(const Value::Array& values, std::vector<std::size_t>* places) {
  Palette out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto* text = values[i].string();
    const auto rgb = text != nullptr ? hex_rgb(*text) : std::nullopt;
    if (!rgb) continue;
    out.push_back(*rgb);
    if (places != nullptr) places->push_back(i);
  }
  return out;
}

// Returns the index of the colour with the smallest weighted squared distance; an empty palette
// gives nullopt and a tie keeps the earlier entry. Green weighs most: against {10, 0, 0}, black is
// 2 * 100 = 200 away and {10, 8, 0} is 4 * 64 = 256 away, so black wins although its channel
// difference is larger.
std::optional<std::size_t> nearest(const Palette& palette, Rgb colour) {
  if (palette.empty()) return std::nullopt;
  std::size_t best = 0;
  // -1 means nothing has been measured yet; real distances are zero or more.
  std::int64_t best_distance = -1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::int64_t r = int{palette[i][0]} - int{colour[0]};
    const std::int64_t g = int{palette[i][1]} - int{colour[1]};
    const std::int64_t b = int{palette[i][2]} - int{colour[2]};
    const std::int64_t distance = 2 * r * r + 4 * g * g + 3 * b * b;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// The result follows the order of `groups`, and each index in it points into `anchors`, because
// the targets are built in anchor order. make_tracks depends on both. A group without a match has
// nullopt.
std::vector<std::optional<std::size_t>> match_anchors(const std::vector<lexicon::Group>& groups,
                                                      const std::vector<Anchor>& anchors) {
  // The same matching a DAW template's tracks get, with no renamed groups.
  std::vector<templates::Target> targets;
  targets.reserve(anchors.size());
  for (const Anchor& anchor : anchors) targets.push_back({anchor.name, anchor.is_folder});
  std::vector<std::optional<std::size_t>> out;
  out.reserve(groups.size());
  for (const auto& match : templates::match_parts_styled(groups, targets, {})) out.push_back(match.target);
  return out;
}

// Imports each part onto a new track of its own and returns how many imports succeeded. A failed
// import is collected for one closing note and the next part is still tried. Trouble with listing
// or renaming afterwards doesn't lower the count, since the audio is already in the session.
std::uint64_t build_basic(Host& host, const Spec& spec, const fs::path& audio_folder,
                          std::string_view audio_operation, std::vector<std::string>& notes,
                          const Progress& progress) {
  std::vector<std::string> failures;
  for (const SpecTrack& part : spec.tracks) {
    progress(fmt::format("Adding {}", part.name));
    // A set, not a list: the server's track list is looked up once per track it lists after the
    // import, and a session may hold thousands of tracks.
    std::unordered_set<std::string> before;
    if (auto listed = track_list(host)) {
      for (auto& track : *listed) before.insert(std::move(track.id));
    }
    Value data(Value::Object{});
    data.set("file_list", Value(Value::Array{Value(path_utf8(part.path))}));
    data.set("audio_operations", std::string(audio_operation));
    data.set("destination_path", path_utf8(audio_folder));
    data.set("audio_destination", "MD_NewTrack");
    data.set("audio_location", "ML_Spot");
    data.set("location_data", location(part.position));
    Value request(Value::Object{});
    request.set("import_type", "Audio");
    request.set("audio_data", std::move(data));
    if (auto imported = host.call(2, std::move(request)); !imported) {
      failures.push_back(fmt::format("{} ({})", part.name, imported.error()));
      continue;
    }
    // The new track is found by listing again and looking for an id that wasn't there before the
    // import; its name can't be relied on, as Pro Tools chose it.
    auto after = track_list(host);
    if (!after) continue;
    const auto added =
        std::ranges::find_if(*after, [&](const TrackInfo& track) { return !before.contains(track.id); });
    if (added == after->end()) continue;
    const std::string wanted = pt_name(part.name);
    // The call is skipped when the name is already right. Its result is ignored because a failed
    // rename merely leaves the name Pro Tools gave.
    if (added->name != wanted) {
      Value rename(Value::Object{});
      rename.set("track_id", added->id);
      rename.set("current_name", added->name);
      rename.set("new_name", wanted);
      (void)host.call(8, std::move(rename));
    }
  }
  if (!failures.empty()) {
    notes.push_back(fmt::format("Pro Tools didn't import {}: {}.",
                                text::count(failures.size(), "file", "files"), text::join(failures, ", ")));
  }
  // A part adds at most one failure, so this can't go below zero.
  return spec.tracks.size() - failures.size();
}

namespace {

// Creates one track; its id and the name Pro Tools gave it.
Result<std::pair<std::string, std::string>> create_track(Host& host, const std::string& name,
                                                         std::string_view format, std::string_view type,
                                                         const Placement& placement) {
  Value request(Value::Object{});
  request.set("number_of_tracks", std::uint64_t{1});
  request.set("track_name", name);
  request.set("track_format", std::string(format));
  request.set("track_type", std::string(type));
  request.set("track_timebase", "TTB_Samples");
  request.set("insertion_point_position", placement.position);
  if (placement.track) request.set("insertion_point_track_name", *placement.track);
  auto reply = host.call(72, std::move(request));
  if (!reply) return std::unexpected(fail(72, reply.error()));
  // A reply without an id gives an empty one, which colour_tracks skips. Without a name, the
  // requested one is assumed.
  return std::pair{first_text(*reply, "created_track_ids").value_or(std::string()),
                   first_text(*reply, "created_track_names").value_or(name)};
}

// The tracks as made: each part's track id, the tracks to colour by group, and the template's
// auxes that groups were put next to.
struct MadeTracks {
  // Parallel to spec.tracks: place_clips takes the id at a part's own index.
  std::vector<std::string> track_ids;
  // Holds new folders as well as part tracks, by id.
  std::vector<std::pair<lexicon::Group, std::string>> coloured;
  // Holds the aux's name, not its id, because it is shown in a note.
  std::vector<std::pair<lexicon::Group, std::string>> auxes;
};

// One track per part, group by group: into the template's folder or next to its aux for the
// group, else into a new folder when the group has two parts or more.
Result<MadeTracks> make_tracks(Host& host, const Spec& spec, const std::vector<TrackInfo>& template_tracks,
                               const Progress& progress) {
  std::vector<Anchor> anchors;
  for (const TrackInfo& track : template_tracks) {
    if (auto anchor = anchor_of(track)) anchors.push_back(std::move(*anchor));
  }
  // Each group once, in the order it first appears, so that it is matched to an anchor a single
  // time.
  std::vector<lexicon::Group> groups;
  for (const SpecTrack& part : spec.tracks) {
    if (std::ranges::find(groups, part.group) == groups.end()) groups.push_back(part.group);
  }
  const auto matched = match_anchors(groups, anchors);
  // The search can't miss, since `groups` was filled from these same parts. The pointer is into
  // `anchors`, which must not grow from here on.
  auto anchor_for = [&](lexicon::Group group) -> const Anchor* {
    const auto at = static_cast<std::size_t>(std::ranges::find(groups, group) - groups.begin());
    return matched[at] ? &anchors[*matched[at]] : nullptr;
  };

  MadeTracks made_tracks;
  made_tracks.track_ids.resize(spec.tracks.size());
  // Works through runs of neighbouring parts with the same group. Parts of one group have to be
  // adjacent in the spec to share a new folder: in Drums, Drums, Bass, Drums the first two get a
  // folder and the last Drums part stands alone.
  for (std::size_t start = 0; start < spec.tracks.size();) {
    const lexicon::Group group = spec.tracks[start].group;
    std::size_t end = start;
    while (end < spec.tracks.size() && spec.tracks[end].group == group) ++end;
    const Anchor* anchor = anchor_for(group);
    Placement placement;
    const bool after_aux = anchor != nullptr && !anchor->is_folder;
    if (anchor != nullptr) {
      placement = {after_aux ? "TIPoint_After" : "TIPoint_Last", anchor->name};
      if (after_aux) made_tracks.auxes.emplace_back(group, anchor->name);
    } else if (end - start >= 2) {
      // The folder is made before its tracks because they are inserted by its name. A failure here
      // ends the build.
      QUOR_TRY(auto folder,
               create_track(host, pt_name(group_label(group)), "TF_Stereo", "TT_RoutingFolder", Placement{}));
      made_tracks.coloured.emplace_back(group, folder.first);
      // Uses the name Pro Tools reported, which may differ from the one asked for; the insertion
      // point has to name the track that really exists.
      placement.track = folder.second;
    }
    for (std::size_t i = start; i < end; ++i) {
      const SpecTrack& part = spec.tracks[i];
      progress(fmt::format("Adding {}", part.name));
      const auto format = track_format(part.channels);
      // Found out part by part, so the tracks made before this one stay in the session when the
      // build stops here.
      if (!format) {
        return std::unexpected(QuorError::message(
            fmt::format("Pro Tools has no track for a {}-channel file ({}).", part.channels, part.name)));
      }
      QUOR_TRY(auto made, create_track(host, pt_name(part.name), *format, "TT_Audio", placement));
      made_tracks.track_ids[i] = made.first;
      made_tracks.coloured.emplace_back(group, made.first);
      // The next part goes after this track, not after the aux again. Otherwise Kick then Snare
      // would end up as aux, Snare, Kick. In a folder, TIPoint_Last already keeps the order.
      if (after_aux) placement.track = made.second;
    }
    start = end;
  }
  return made_tracks;
}

// The import's reply, and its failure messages once each.
struct Imported {
  Value reply;
  std::vector<std::string> messages;
};

// Sends the files in one command. Files that Pro Tools rejects don't make this fail: they show up
// as missing clips in place_clips, which puts the messages gathered here in its note.
Result<Imported> import_audio(Host& host, const Spec& spec, const fs::path& audio_folder,
                              std::string_view audio_operation) {
  Value files(Value::Array{});
  for (const SpecTrack& part : spec.tracks)
    std::get<Value::Array>(files.data).push_back(Value(path_utf8(part.path)));
  Value request(Value::Object{});
  request.set("file_list", std::move(files));
  request.set("destination_path", path_utf8(audio_folder));
  request.set("audio_operations", std::string(audio_operation));
  auto imported = host.call(123, std::move(request));
  if (!imported) return std::unexpected(fail(123, imported.error()));
  Imported out{std::move(*imported), {}};
  if (const auto* failures = out.reply.find("failure_list"); failures != nullptr && failures->is_array()) {
    std::unordered_set<std::string> seen;
    for (const Value& failure : *failures->array()) {
      std::string message = grpc::server_words(text_of(failure, "failure_message"));
      // The message is copied into the set before it is moved to the list; moving it first would
      // leave nothing to compare.
      if (!message.empty() && seen.insert(message).second) out.messages.push_back(std::move(message));
    }
  }
  return out;
}

// The clips Pro Tools made of one sent file.
Value clips_of(const Value& reply, const std::string& sent) {
  // Finds the file by the path text that was sent. A missing entry or list gives an empty array,
  // which place_clips takes to mean the file wasn't imported.
  Value clips(Value::Array{});
  const auto* imported_files = reply.find("file_list");
  if (imported_files == nullptr || !imported_files->is_array()) return clips;
  const auto entry = std::ranges::find_if(*imported_files->array(), [&](const Value& file) {
    return text_of(file, "original_input_path") == sent;
  });
  if (entry == imported_files->array()->end()) return clips;
  const auto* destinations = entry->find("destination_file_list");
  if (destinations == nullptr || !destinations->is_array()) return clips;
  // A sent file can have several destination files, each with its own clips; their ids are
  // gathered into one list.
  for (const Value& destination : *destinations->array()) {
    const auto* ids = destination.find("clip_id_list");
    if (ids == nullptr || !ids->is_array()) continue;
    for (const Value& id : *ids->array()) {
      if (id.string() != nullptr) std::get<Value::Array>(clips.data).push_back(id);
    }
  }
  return clips;
}

// Each part's clips on its track at its position, coloured by group; a note names the parts
// Pro Tools didn't import.
Result<void> place_clips(Host& host, const Spec& spec, const Imported& imported,
                         const std::vector<std::string>& track_ids, const ColourChooser& chooser,
                         std::vector<std::string>& notes) {
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < spec.tracks.size(); ++i) {
    const SpecTrack& part = spec.tracks[i];
    Value clips = clips_of(imported.reply, path_utf8(part.path));
    // The part's track stays, empty, and the build goes on; the note at the end names it.
    if (clips.array()->empty()) {
      missing.push_back(part.name);
      continue;
    }
    Value place(Value::Object{});
    place.set("src_clips", std::move(clips));
    place.set("dst_track_id", track_ids[i]);
    place.set("dst_location_data", location(part.position));
    // Without a colour for the group, no attributes are sent at all.
    if (auto index = chooser(part.group)) {
      Value attributes(Value::Object{});
      attributes.set("color_index", static_cast<std::uint64_t>(*index));
      attributes.set("is_muted", false);
      place.set("clip_instance_attributes", std::move(attributes));
    }
    // Unlike a file that wasn't imported, a refused placement ends the build, and the remaining
    // parts aren't placed.
    if (auto placed = host.call(124, std::move(place)); !placed)
      return std::unexpected(fail(124, placed.error()));
  }
  if (!missing.empty()) {
    const auto& messages = imported.messages;
    // The messages aren't tied to single files, so they are listed together beside the file count.
    const std::string detail =
        messages.empty() ? std::string() : fmt::format(" ({})", text::join(messages, "; "));
    notes.push_back(fmt::format(
        "Pro Tools didn't import {}{}: {}. Those tracks are empty; drag the files in from the bounce's Audio "
        "Files folder.",
        text::count(missing.size(), "file", "files"), detail, text::join(missing, ", ")));
  }
  return {};
}

// Each group's tracks in its colour; a group Pro Tools didn't colour is named in a note.
void colour_tracks(Host& host, const std::vector<std::pair<lexicon::Group, std::string>>& coloured,
                   const ColourChooser& chooser, std::vector<std::string>& notes) {
  // Gathers the ids first, so that each group takes one colour command however many tracks it has.
  // A vector keeps the groups in the order they first appear.
  std::vector<std::pair<lexicon::Group, std::vector<std::string>>> by_group;
  for (const auto& [group, id] : coloured) {
    if (id.empty()) continue;
    auto at = std::ranges::find_if(by_group, [&](const auto& entry) { return entry.first == group; });
    if (at == by_group.end()) {
      by_group.push_back({group, {}});
      // push_back may move the storage, so the iterator has to be taken afresh.
      at = by_group.end() - 1;
    }
    at->second.push_back(id);
  }
  for (const auto& [group, ids] : by_group) {
    // A group the chooser has no colour for is left as it is, without a note.
    const auto index = chooser(group);
    if (!index) continue;
    Value list(Value::Array{});
    for (const auto& id : ids) std::get<Value::Array>(list.data).push_back(Value(id));
    Value request(Value::Object{});
    request.set("track_ids", std::move(list));
    request.set("color_index", static_cast<std::uint64_t>(*index));
    // A failure costs just this group its colour; the others are still tried and the build still
    // succeeds.
    if (auto done = host.call(153, std::move(request)); !done) {
      notes.push_back(
          fmt::format("Pro Tools didn't colour the {} tracks ({}).", group_label(group), done.error()));
    }
  }
}

}  // namespace

// The steps can't be reordered: placing needs the track ids from make_tracks and the clip ids from
// the import. An error in one of those steps returns at once and leaves in the session what was
// already made. With no template tracks there are no anchors, so groups of two or more parts get
// new folders.
Result<void> build_with_folders(Host& host, const Spec& spec, const std::vector<TrackInfo>& template_tracks,
                                const fs::path& audio_folder, std::string_view audio_operation,
                                const ColourChooser& chooser, std::vector<std::string>& notes,
                                const Progress& progress) {
  QUOR_TRY(const auto made, make_tracks(host, spec, template_tracks, progress));
  progress("Importing the audio");
  QUOR_TRY(const auto imported, import_audio(host, spec, audio_folder, audio_operation));
  QUOR_TRY_VOID(place_clips(host, spec, imported, made.track_ids, chooser, notes));
  colour_tracks(host, made.coloured, chooser, notes);
  // One note for each run of parts placed after an aux; groups put in a template folder need none.
  for (const auto& [group, aux] : made.auxes) {
    notes.push_back(
        fmt::format("The {} tracks are next to your template's \"{}\" aux. Pro Tools doesn't let Zelv read "
                    "which bus feeds "
                    "it, so set their outputs to that bus.",
                    group_label(group), aux));
  }
  return {};
}

}  // namespace quor_core::ptsl
