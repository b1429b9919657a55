#include "quor-core/session/ableton/template.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/ableton/als.hpp"
#include "quor-core/session/toolkit/xml_text.hpp"

namespace quor_core::templates::als {
namespace {

constexpr std::string_view kNotASet = "it isn't a saved Live Set";
constexpr std::string_view kTooLargeToRead = "it's too large to read";
constexpr std::string_view kDoesNotRead = "its contents don't read";
constexpr std::string_view kIdsOutOfRange = "its ids are out of range";

QuorError refuse(std::string_view reason) { return QuorError::message(refusal(reason)); }

// The refusal of a set the XML reader turned down.
QuorError unreadable(std::string_view why) {
  if (why.starts_with(xml::kTooManyElements)) return refuse(kTooLargeToRead);
  if (why.starts_with(xml::kTooDeep)) return refuse("its elements are nested more than 512 deep");
  return refuse(why.starts_with(xml::kDoctypeRefused) ? "it holds a document type declaration"
                                                      : kDoesNotRead);
}

const xml::Element* child(const xml::Element& parent, std::string_view name) {
  for (const auto& c : parent.children)
    if (c.name == name) return &c;
  return nullptr;
}

const std::string_view* attribute(const xml::Element& element, std::string_view name) {
  return element.attribute(name);
}

// A signed 64-bit decimal with an optional sign; none for anything else or out of range.
std::optional<std::int64_t> signed_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find('"') != std::string_view::npos) return std::nullopt;
  const auto magnitude = quor_core::als::id_value(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::string track_name(const xml::Element& track) {
  const auto* name = child(track, "Name");
  if (!name) return {};
  if (const auto* user = child(*name, "UserName")) {
    if (const auto* v = attribute(*user, "Value"); v && !v->empty()) return std::string(*v);
  }
  if (const auto* effective = child(*name, "EffectiveName")) {
    if (const auto* v = attribute(*effective, "Value")) return std::string(*v);
  }
  return {};
}

// Replaces the contents of every `open` … `close` pair with `count` items made by `item`, each
// line one tab deeper than the closing tag's line.
template <class Item>
std::string refill_lists(std::string_view text, std::string_view open, std::string_view close,
                         std::size_t count, Item item) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto o = text.find(open, at);
    if (o == std::string_view::npos) break;
    const auto c = text.find(close, o + open.size());
    if (c == std::string_view::npos) break;
    const auto line = text.rfind('\n', c);
    const auto line_begin = line == std::string_view::npos ? 0 : line + 1;
    const auto lead = text.substr(line_begin, c - line_begin);
    const std::string indent(lead.substr(0, lead.find_first_not_of(" \t")));
    out.append(text.substr(at, o + open.size() - at)).push_back('\n');
    for (std::size_t n = 0; n < count; ++n) {
      const std::string body = item(n);
      std::size_t from = 0;
      while (from < body.size()) {
        const auto nl = body.find('\n', from);
        out.append(indent).push_back('\t');
        out.append(body, from, nl - from).push_back('\n');
        from = nl + 1;
      }
    }
    out.append(indent).append(close);
    at = c + close.size();
  }
  out.append(text.substr(at));
  return out;
}

using Edit = session::TextEdit;

// Follows a track's group chain upwards; true when `group` is one of its ancestors.
bool lies_inside(const SetTrack& track, std::uint64_t group,
                 const std::unordered_map<std::uint64_t, std::pair<bool, std::int64_t>>& by_id) {
  if (!track.in_group) return false;
  auto parent = static_cast<std::uint64_t>(track.group_id);
  for (int step = 0; step <= kMaxGroupDepth; ++step) {
    if (parent == group) return true;
    if (step == kMaxGroupDepth) break;
    const auto it = by_id.find(parent);
    if (it == by_id.end() || !it->second.first) return false;
    parent = static_cast<std::uint64_t>(it->second.second);
  }
  return false;
}

std::string trimmed_end(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

}  // namespace

std::string refusal(std::string_view reason) {
  return fmt::format("That template isn't a Live Set Zelv can use ({}).", reason);
}

std::string version_refusal(const std::string_view* minor_version) {
  std::string major;
  if (minor_version) major = minor_version->substr(0, minor_version->find('.'));
  if (major.empty()) major = "before 12";
  return fmt::format(
      "That template was saved by Live {}. Open it in Live 12 and save it again, then choose it here.",
      text::lossy_utf8(major));
}

Result<std::string> decompress(std::string_view gz) {
  if (gz.size() < 2 || static_cast<unsigned char>(gz[0]) != 0x1F || static_cast<unsigned char>(gz[1]) != 0x8B)
    return std::unexpected(refuse(kNotASet));
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return std::unexpected(QuorError::internal("The set's reader could not start."));
  const std::uint64_t ratio_cap = std::max<std::uint64_t>(kRatioFloor, gz.size() * kMaxRatio);
  const std::uint64_t cap = std::min(kMaxSetBytes, ratio_cap);
  std::string out;
  // The trailer records the first member's size (modulo 4 GiB): room for it at once, within the cap.
  if (gz.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
    const std::uint64_t recorded =
        tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::uint64_t{tail[3]} << 24);
    out.reserve(static_cast<std::size_t>(std::min(recorded, cap)));
  }
  std::size_t consumed = 0;
  std::optional<QuorError> failure;
  char buffer[1 << 16];
  bool ended = false;
  while (!failure) {
    if (zs.avail_in == 0) {
      if (consumed == gz.size()) break;
      const auto piece = std::min<std::size_t>(gz.size() - consumed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + consumed));
      zs.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const auto produced = sizeof buffer - zs.avail_out;
    if (out.size() + produced > cap) {
      failure = refuse(kTooLargeToRead);
      break;
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      ended = true;
      // Another gzip member may follow; anything else after the end is damage.
      if (zs.avail_in == 0 && consumed == gz.size()) break;
      if (inflateReset(&zs) != Z_OK) failure = refuse(kNotASet);
      ended = false;
      continue;
    }
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) failure = refuse(kNotASet);
  }
  inflateEnd(&zs);
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) return std::unexpected(refuse(kNotASet));
  if (!text::is_valid_utf8(out)) return std::unexpected(refuse(kNotASet));
  return out;
}

Result<std::string> read(const std::filesystem::path& path) {
  const auto too_large = refusal(kTooLargeToRead);
  QUOR_TRY(auto bytes, files::read_text(path, kMaxSetBytes, too_large));
  return decompress(bytes);
}

namespace internal {

Result<SetShape> set_tracks(const xml::Element& root) {
  if (root.name != "Ableton") return std::unexpected(refuse(kNotASet));
  const auto* minor = attribute(root, "MinorVersion");
  if (!minor || minor->size() <= 2 || !minor->starts_with("12."))
    return std::unexpected(QuorError::message(version_refusal(minor)));
  SetShape shape;
  shape.live_set = child(root, "LiveSet");
  if (!shape.live_set) return std::unexpected(refuse("no LiveSet"));
  shape.tracks_element = child(*shape.live_set, "Tracks");
  if (!shape.tracks_element) return std::unexpected(refuse("no Tracks"));
  for (const auto& element : shape.tracks_element->children) {
    SetTrack track;
    track.element = &element;
    if (const auto* group = child(element, "TrackGroupId")) {
      if (const auto* value = attribute(*group, "Value")) {
        if (const auto id = signed_value(*value); id && *id >= 0) {
          track.in_group = true;
          track.group_id = *id;
        }
      }
    }
    track.name = track_name(element);
    if (const auto* id = attribute(element, "Id")) track.id = quor_core::als::id_value(*id).value_or(0);
    shape.tracks.push_back(std::move(track));
  }
  return shape;
}

Result<std::string> fit_lists(std::string_view track, std::size_t returns, std::size_t scenes,
                              std::uint64_t& counter) {
  std::string text = refill_lists(track, "<Sends>", "</Sends>", returns, [](std::size_t n) {
    return fmt::format(
        "<TrackSendHolder Id=\"{}\">\n"
        "\t<Send>\n"
        "\t\t<LomId Value=\"0\" />\n"
        "\t\t<Manual Value=\"0.0003162277571\" />\n"
        "\t\t<MidiControllerRange>\n"
        "\t\t\t<Min Value=\"0.0003162277571\" />\n"
        "\t\t\t<Max Value=\"1\" />\n"
        "\t\t</MidiControllerRange>\n"
        "\t\t<AutomationTarget Id=\"0\">\n"
        "\t\t\t<LockEnvelope Value=\"0\" />\n"
        "\t\t</AutomationTarget>\n"
        "\t\t<ModulationTarget Id=\"0\">\n"
        "\t\t\t<LockEnvelope Value=\"0\" />\n"
        "\t\t</ModulationTarget>\n"
        "\t</Send>\n"
        "\t<EnabledByUser Value=\"true\" />\n"
        "</TrackSendHolder>\n",
        n);
  });
  text = refill_lists(text, "<ClipSlotList>", "</ClipSlotList>", scenes, [](std::size_t n) {
    return fmt::format(
        "<ClipSlot Id=\"{}\">\n"
        "\t<LomId Value=\"0\" />\n"
        "\t<ClipSlot>\n"
        "\t\t<Value />\n"
        "\t</ClipSlot>\n"
        "\t<HasStop Value=\"true\" />\n"
        "\t<NeedRefreeze Value=\"true\" />\n"
        "</ClipSlot>\n",
        n);
  });
  text = refill_lists(text, "<Slots>", "</Slots>", scenes, [](std::size_t n) {
    return fmt::format(
        "<GroupTrackSlot Id=\"{}\">\n"
        "\t<LomId Value=\"0\" />\n"
        "</GroupTrackSlot>\n",
        n);
  });
  auto renumbered = quor_core::als::renumber(text, counter);
  if (!renumbered) return std::unexpected(refuse(kIdsOutOfRange));
  return renumbered;
}

std::size_t line_start(std::string_view text, std::size_t pos) noexcept {
  pos = std::min(pos, text.size());
  std::size_t at = pos;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at == 0 || text[at - 1] == '\n') return at;
  return pos;
}

}  // namespace internal

Result<std::vector<SetTarget>> targets(std::string_view text) {
  const auto root = xml::parse(text);
  if (!root) return std::unexpected(unreadable(root.error()));
  QUOR_TRY(const auto shape, internal::set_tracks(*root));
  std::vector<SetTarget> out;
  for (const auto& track : shape.tracks)
    if (track.element->name == "GroupTrack") out.push_back({track.name, true});
  return out;
}

namespace {

// The first pointee id free in the set: above every id number in the file, whatever element
// carries it, and at least the recorded next one.
Result<std::uint64_t> first_free_id(std::string_view text, const xml::Element& next_pointee) {
  std::uint64_t recorded = 0;
  if (const auto* v = attribute(next_pointee, "Value")) recorded = quor_core::als::id_value(*v).value_or(0);
  std::optional<std::uint64_t> largest;
  constexpr std::string_view kIdAttr = " Id=\"";
  for (auto at = text.find(kIdAttr); at != std::string_view::npos; at = text.find(kIdAttr, at + 1)) {
    if (const auto id = quor_core::als::id_value(text.substr(at + kIdAttr.size())))
      largest = std::max(largest.value_or(0), *id);
  }
  if (largest && *largest == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(refuse(kIdsOutOfRange));
  return std::max(largest ? *largest + 1 : 1, recorded);
}

// The groups of the plan's items in order of first appearance.
std::vector<lexicon::Group> groups_of(const build::BuildPlan& plan) {
  std::vector<lexicon::Group> groups;
  for (const auto& item : plan.items)
    if (std::find(groups.begin(), groups.end(), item.group) == groups.end()) groups.push_back(item.group);
  return groups;
}

// For each group, the template group track (an index into `group_tracks`) its route names; a
// group track is taken by one group only.
std::vector<std::optional<std::size_t>> match_groups(const build::BuildPlan& plan,
                                                     const std::vector<lexicon::Group>& groups,
                                                     const internal::SetShape& shape,
                                                     const std::vector<std::size_t>& group_tracks) {
  std::vector<std::optional<std::size_t>> matches(groups.size());
  std::vector<bool> taken(group_tracks.size(), false);
  if (!plan.template_info) return matches;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const auto& route : plan.template_info->routes) {
      if (route.group != groups[g] || !route.to) continue;
      for (std::size_t t = 0; t < group_tracks.size(); ++t) {
        if (!taken[t] && shape.tracks[group_tracks[t]].name == *route.to) {
          matches[g] = t;
          taken[t] = true;
          break;
        }
      }
      break;
    }
  }
  return matches;
}

// Where tracks outside any template group go: before the first return track, else before the
// tracks' closing tag, at the start of its line.
std::size_t main_insert_at(std::string_view text, const internal::SetShape& shape) {
  std::size_t main_at = shape.tracks_element->end;
  const auto first_return = std::find_if(shape.tracks.begin(), shape.tracks.end(),
                                         [](const SetTrack& t) { return t.element->name == "ReturnTrack"; });
  if (first_return != shape.tracks.end()) {
    main_at = first_return->element->start;
  } else {
    const auto inner =
        text.substr(shape.tracks_element->start, shape.tracks_element->end - shape.tracks_element->start);
    if (const auto close = inner.rfind("</"); close != std::string_view::npos)
      main_at = shape.tracks_element->start + close;
  }
  return internal::line_start(text, main_at);
}

// The new tracks of a set, fitted to its returns and scenes and numbered on from its ids.
class TrackMaker {
 public:
  TrackMaker(const build::BuildPlan& plan, const internal::SetShape& shape, std::uint64_t counter,
             std::uint64_t next_track, const std::filesystem::path& session_folder,
             const std::filesystem::path& set_folder)
      : plan_(plan),
        shape_(shape),
        counter_(counter),
        next_track_(next_track),
        session_folder_(session_folder),
        set_folder_(set_folder) {
    for (const auto& track : shape.tracks) {
      if (track.element->name == "ReturnTrack") ++returns_;
      by_id_[track.id] = {track.in_group, track.group_id};
    }
    if (const auto* list = child(*shape.live_set, "Scenes"))
      for (const auto& c : list->children) scenes_ += c.name == "Scene" ? 1 : 0;
    tempo_ = quor_core::als::set_tempo(plan.tempo ? std::optional<double>(*plan.tempo) : std::nullopt);
  }

  [[nodiscard]] double tempo() const { return tempo_; }
  [[nodiscard]] std::uint64_t counter() const { return counter_; }

  // One group's members: at the end of the template group track it matched, in a new group track
  // when it has two or more, else alone. An edit inside the template, or text for the main block.
  Result<void> add_group(lexicon::Group group, const std::optional<std::size_t>& match,
                         const std::vector<std::size_t>& group_tracks, std::vector<Edit>& group_edits,
                         std::string& main_block) {
    std::vector<const build::PlanItem*> members;
    for (const auto& item : plan_.items)
      if (item.group == group) members.push_back(&item);
    if (match) {
      const auto& target = shape_.tracks[group_tracks[*match]];
      std::size_t end = target.element->end;
      for (const auto& track : shape_.tracks)
        if (&track != &target && lies_inside(track, target.id, by_id_))
          end = std::max<std::size_t>(end, track.element->end);
      std::string block;
      for (const auto* item : members) {
        QUOR_TRY(auto track, item_track(*item, next_track_++, target.id));
        block.append("\n").append(trimmed_end(std::move(track)));
      }
      group_edits.push_back({end, end, std::move(block)});
      return {};
    }
    if (members.size() >= 2) {
      const std::uint64_t group_id = next_track_++;
      QUOR_TRY(auto group_text, internal::fit_lists(quor_core::als::group_track(
                                                        group_id, plan_.style.name(group), group, nullptr),
                                                    returns_, scenes_, counter_));
      main_block += group_text;
      for (const auto* item : members) {
        QUOR_TRY(auto track, item_track(*item, next_track_++, group_id));
        main_block += track;
      }
      return {};
    }
    if (members.size() == 1) {
      QUOR_TRY(auto track, item_track(*members.front(), next_track_++, std::nullopt));
      main_block += track;
    }
    return {};
  }

 private:
  Result<std::string> item_track(const build::PlanItem& item, std::uint64_t id,
                                 std::optional<std::uint64_t> group) {
    const auto size = quor_core::als::file_size_at(set_folder_, item.file);
    return internal::fit_lists(
        quor_core::als::audio_track(item, id, group, session_folder_, tempo_, plan_.sample_rate, size),
        returns_, scenes_, counter_);
  }

  const build::BuildPlan& plan_;
  const internal::SetShape& shape_;
  std::uint64_t counter_;
  std::uint64_t next_track_;
  const std::filesystem::path& session_folder_;
  const std::filesystem::path& set_folder_;
  std::size_t returns_ = 0;
  std::size_t scenes_ = 0;
  double tempo_ = 0;
  std::unordered_map<std::uint64_t, std::pair<bool, std::int64_t>> by_id_;
};

// The next pointee id, set to `counter`.
Edit next_pointee_edit(std::string_view text, const xml::Element& next_pointee, std::uint64_t counter) {
  const std::size_t start = next_pointee.start;
  std::string element(text.substr(start, next_pointee.end - start));
  if (const auto v = element.find("Value=\""); v != std::string::npos) {
    const auto from = v + 7;
    const auto to = element.find('"', from);
    element.replace(from, (to == std::string::npos ? element.size() : to) - from, std::to_string(counter));
  }
  return {start, static_cast<std::size_t>(next_pointee.end), std::move(element)};
}

// The main track's tempo, set to `tempo`, when the set has one.
std::optional<Edit> tempo_edit(const internal::SetShape& shape, double tempo) {
  const xml::Element* main = child(*shape.live_set, "MainTrack");
  if (!main) main = child(*shape.live_set, "MasterTrack");
  const xml::Element* tempo_element = nullptr;
  if (main)
    for (const auto* e : main->descendants())
      if (e->name == "Tempo") {
        tempo_element = e;
        break;
      }
  const auto* manual = tempo_element ? child(*tempo_element, "Manual") : nullptr;
  if (!manual) return std::nullopt;
  return Edit{static_cast<std::size_t>(manual->start), static_cast<std::size_t>(manual->end),
              fmt::format("<Manual Value=\"{}\" />", numbers::shortest_text(tempo))};
}

}  // namespace

Result<std::string> inject(const build::BuildPlan& plan, std::string_view text,
                           const std::filesystem::path& session_folder,
                           const std::filesystem::path& set_folder) {
  const auto root = xml::parse(text);
  if (!root) return std::unexpected(unreadable(root.error()));
  QUOR_TRY(const auto shape, internal::set_tracks(*root));
  std::vector<std::size_t> group_tracks;  // indices into shape.tracks, in document order
  for (std::size_t i = 0; i < shape.tracks.size(); ++i) {
    if (shape.tracks[i].element->name == "GroupTrack") group_tracks.push_back(i);
  }
  const auto* next_pointee = child(*shape.live_set, "NextPointeeId");
  if (!next_pointee) return std::unexpected(refuse("no NextPointeeId"));
  QUOR_TRY(const std::uint64_t counter, first_free_id(text, *next_pointee));

  // Track ids count on from the largest; every new track takes one, and so does each new group.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t largest_track = 0;
  for (const auto& track : shape.tracks) largest_track = std::max(largest_track, track.id);
  const std::uint64_t needed = plan.items.size() * 2;
  if (needed > 0 && (largest_track == kMax || kMax - largest_track - 1 < needed))
    return std::unexpected(refuse(kIdsOutOfRange));
  TrackMaker maker(plan, shape, counter, std::max(quor_core::als::kFirstTrackId, largest_track + 1),
                   session_folder, set_folder);

  const auto groups = groups_of(plan);
  const auto matches = match_groups(plan, groups, shape, group_tracks);
  const std::size_t main_at = main_insert_at(text, shape);
  std::vector<Edit> group_edits;
  std::string main_block;
  for (std::size_t g = 0; g < groups.size(); ++g)
    QUOR_TRY_VOID(maker.add_group(groups[g], matches[g], group_tracks, group_edits, main_block));

  std::vector<Edit> edits;
  edits.push_back(next_pointee_edit(text, *next_pointee, maker.counter()));
  if (plan.tempo) {
    if (auto edit = tempo_edit(shape, maker.tempo())) edits.push_back(std::move(*edit));
  }
  for (auto& e : group_edits) edits.push_back(std::move(e));
  edits.push_back({main_at, main_at, std::move(main_block)});
  return session::apply_edits(text, std::move(edits));
}

Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                   const std::filesystem::path& session_folder, const std::filesystem::path& output) {
  QUOR_TRY(const auto text, read(template_path));
  const auto set_folder = output.has_parent_path() ? output.parent_path() : session_folder;
  QUOR_TRY(const auto set, inject(plan, text, session_folder, set_folder));
  return quor_core::als::write_gz(set, output);
}

}  // namespace quor_core::templates::als
