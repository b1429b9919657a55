#include "quor-core/session/ableton/template.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/xml.hpp"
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
using internal::SetShape;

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

// The value of the first attribute called `key`, unescaped.
std::optional<std::string> value_of(const xml::StartTag& tag, std::string_view key) {
  for (const auto& a : tag.attributes)
    if (a.name == key) return xml::unescape(a.value);
  return std::nullopt;
}

// The first descendant named Tempo of a main track, and in it the first child named Manual.
struct TempoSearch {
  bool seen = false;  // the track itself
  bool tempo_found = false;
  bool in_tempo = false;
  std::size_t tempo_depth = 0;
  bool manual_open = false;
  std::optional<SetSpan> manual;

  void start(const xml::StartTag& tag) {
    if (!tempo_found && tag.name == "Tempo") {
      tempo_found = in_tempo = true;
      tempo_depth = tag.depth;
    } else if (in_tempo && !manual && tag.depth == tempo_depth + 1 && tag.name == "Manual") {
      manual = SetSpan{tag.start, tag.start};
      manual_open = true;
    }
  }
  void end(std::size_t depth, std::size_t end) {
    if (manual_open && depth == tempo_depth + 1) {
      manual->end = end;
      manual_open = false;
    }
    if (in_tempo && depth == tempo_depth) in_tempo = false;
  }
};

// One track being read: its first TrackGroupId and first Name with its first UserName and
// EffectiveName.
struct TrackParts {
  bool group_seen = false;
  bool name_seen = false;
  bool in_name = false;
  bool user_seen = false;
  bool effective_seen = false;
  std::optional<std::string> user;
  std::optional<std::string> effective;
};

// Reads the shape of the last top-level element, as the tree would give it: the first LiveSet
// below it, and in that the first of each element it names.
class ShapeReader final : public xml::Visitor {
 public:
  void start(const xml::StartTag& tag) override {
    if (tag.depth == 0) {
      *this = ShapeReader();
      root_name_ = tag.name;
      minor_ = value_of(tag, "MinorVersion");
    } else if (tag.depth == 1) {
      in_live_set_ = !live_set_ && tag.name == "LiveSet";
      live_set_ = live_set_ || in_live_set_;
    } else if (in_live_set_) {
      in_set(tag);
    }
  }

  void end(std::size_t depth, std::size_t end) override {
    if (!in_live_set_ || depth < 2) return;
    if (section_ == Section::Tracks) {
      if (depth == 2) shape_.tracks_element.end = end;
      if (depth == 3) shape_.tracks.back().end = end;
    } else if (section_ == Section::NextPointee && depth == 2) {
      shape_.next_pointee->end = end;
    } else if (section_ == Section::Main) {
      main_.end(depth, end);
    } else if (section_ == Section::Master) {
      master_.end(depth, end);
    }
    if (depth == 2) section_ = Section::None;
  }

  Result<SetShape> shape() {
    if (root_name_ != "Ableton") return std::unexpected(refuse(kNotASet));
    const std::string_view* minor = nullptr;
    std::string_view minor_view;
    if (minor_) {
      minor_view = *minor_;
      minor = &minor_view;
    }
    if (!minor || minor->size() <= 2 || !minor->starts_with("12."))
      return std::unexpected(QuorError::message(version_refusal(minor)));
    if (!live_set_) return std::unexpected(refuse("no LiveSet"));
    if (!tracks_seen_) return std::unexpected(refuse("no Tracks"));
    for (std::size_t i = 0; i < shape_.tracks.size(); ++i) finish_track(shape_.tracks[i], parts_[i]);
    shape_.tempo_manual = main_.seen ? main_.manual : master_.manual;
    return std::move(shape_);
  }

 private:
  enum class Section { None, Tracks, NextPointee, Scenes, Main, Master };

  void in_set(const xml::StartTag& tag) {
    if (tag.depth == 2) {
      section_ = Section::None;
      if (tag.name == "Tracks" && !tracks_seen_) {
        tracks_seen_ = true;
        section_ = Section::Tracks;
        shape_.tracks_element.start = tag.start;
      } else if (tag.name == "NextPointeeId" && !shape_.next_pointee) {
        section_ = Section::NextPointee;
        shape_.next_pointee = SetSpan{tag.start, tag.start};
        shape_.next_pointee_value = value_of(tag, "Value");
      } else if (tag.name == "Scenes" && !scenes_seen_) {
        scenes_seen_ = true;
        section_ = Section::Scenes;
      } else if (tag.name == "MainTrack" && !main_.seen) {
        main_.seen = true;
        section_ = Section::Main;
      } else if (tag.name == "MasterTrack" && !master_.seen) {
        master_.seen = true;
        section_ = Section::Master;
      }
      return;
    }
    switch (section_) {
      case Section::Tracks: track_part(tag); break;
      case Section::Scenes: shape_.scenes += tag.depth == 3 && tag.name == "Scene" ? 1 : 0; break;
      case Section::Main: main_.start(tag); break;
      case Section::Master: master_.start(tag); break;
      default: break;
    }
  }

  void track_part(const xml::StartTag& tag) {
    if (tag.depth == 3) {
      SetTrack track;
      track.kind = tag.name;
      track.start = tag.start;
      if (const auto id = value_of(tag, "Id")) track.id = quor_core::als::id_value(*id).value_or(0);
      shape_.tracks.push_back(std::move(track));
      parts_.emplace_back();
      return;
    }
    SetTrack& track = shape_.tracks.back();
    TrackParts& parts = parts_.back();
    if (tag.depth == 4) {
      parts.in_name = !parts.name_seen && tag.name == "Name";
      parts.name_seen = parts.name_seen || parts.in_name;
      if (tag.name == "TrackGroupId" && !parts.group_seen) {
        parts.group_seen = true;
        if (const auto value = value_of(tag, "Value")) {
          if (const auto id = signed_value(*value); id && *id >= 0) {
            track.in_group = true;
            track.group_id = *id;
          }
        }
      }
    } else if (tag.depth == 5 && parts.in_name) {
      if (tag.name == "UserName" && !parts.user_seen) {
        parts.user_seen = true;
        parts.user = value_of(tag, "Value");
      } else if (tag.name == "EffectiveName" && !parts.effective_seen) {
        parts.effective_seen = true;
        parts.effective = value_of(tag, "Value");
      }
    }
  }

  // The name: the UserName's value when it is not empty, else the EffectiveName's.
  static void finish_track(SetTrack& track, TrackParts& parts) {
    if (parts.user && !parts.user->empty()) {
      track.name = std::move(*parts.user);
    } else if (parts.effective) {
      track.name = std::move(*parts.effective);
    }
  }

  std::string_view root_name_;
  std::optional<std::string> minor_;
  bool live_set_ = false;
  bool in_live_set_ = false;
  bool tracks_seen_ = false;
  bool scenes_seen_ = false;
  Section section_ = Section::None;
  SetShape shape_;
  std::vector<TrackParts> parts_;
  TempoSearch main_;
  TempoSearch master_;
};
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

namespace {

// Inflates the set `gz` into `out` (a std::string or a LargeText), within the caps.
template <class Out>
Result<void> inflate_set(std::string_view gz, Out& out) {
  if (gz.size() < 2 || static_cast<unsigned char>(gz[0]) != 0x1F || static_cast<unsigned char>(gz[1]) != 0x8B)
    return std::unexpected(refuse(kNotASet));
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return std::unexpected(QuorError::internal("The set's reader could not start."));
  const std::uint64_t ratio_cap = std::max<std::uint64_t>(kRatioFloor, gz.size() * kMaxRatio);
  const std::uint64_t cap = std::min(kMaxSetBytes, ratio_cap);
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
  if (!text::is_valid_utf8(std::string_view(out.data(), out.size())))
    return std::unexpected(refuse(kNotASet));
  return {};
}

// A large text in memory the system may back with huge pages: where touching fresh memory a page
// at a time costs more than inflating into it, a 50 MB set is read several times faster.
class LargeText {
 public:
  void reserve(std::size_t n) {
    if (n > capacity_) move_to(n);
  }
  void append(const char* bytes, std::size_t n) {
    if (n == 0) return;
    if (size_ + n > capacity_) move_to(std::max(size_ + n, capacity_ * 2));
    std::memcpy(data_.get() + size_, bytes, n);
    size_ += n;
  }
  [[nodiscard]] const char* data() const { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  static constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  void move_to(std::size_t capacity) {
    capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    std::unique_ptr<char[], Free> fresh(static_cast<char*>(std::aligned_alloc(kHugePage, capacity)));
    if (!fresh) throw std::bad_alloc();
    platform::prefer_large_pages(fresh.get(), capacity);
    if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    capacity_ = capacity;
  }

  std::unique_ptr<char[], Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

Result<std::string> decompress(std::string_view gz) {
  std::string out;
  QUOR_TRY_VOID(inflate_set(gz, out));
  return out;
}

Result<std::string> read(const std::filesystem::path& path) {
  const auto too_large = refusal(kTooLargeToRead);
  QUOR_TRY(auto bytes, files::read_text(path, kMaxSetBytes, too_large));
  return decompress(bytes);
}

namespace internal {

Result<SetShape> set_shape(std::string_view text) {
  ShapeReader reader;
  if (auto scanned = xml::scan(text, reader); !scanned) return std::unexpected(unreadable(scanned.error()));
  return reader.shape();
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
  QUOR_TRY(const auto shape, internal::set_shape(text));
  std::vector<SetTarget> out;
  for (const auto& track : shape.tracks)
    if (track.kind == "GroupTrack") out.push_back({track.name, true});
  return out;
}

bool has_tempo(std::string_view text) {
  const auto shape = internal::set_shape(text);
  return shape && shape->tempo_manual.has_value();
}

namespace {

// The first pointee id free in the set: above every id number in the file, whatever element
// carries it, and at least the recorded next one.
Result<std::uint64_t> first_free_id(std::string_view text, const SetShape& shape) {
  std::uint64_t recorded = 0;
  if (shape.next_pointee_value) recorded = quor_core::als::id_value(*shape.next_pointee_value).value_or(0);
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
                                                     const SetShape& shape,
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
std::size_t main_insert_at(std::string_view text, const SetShape& shape) {
  const SetSpan& tracks = shape.tracks_element;
  std::size_t main_at = tracks.end;
  const auto first_return = std::find_if(shape.tracks.begin(), shape.tracks.end(),
                                         [](const SetTrack& t) { return t.kind == "ReturnTrack"; });
  if (first_return != shape.tracks.end()) {
    main_at = first_return->start;
  } else {
    const auto inner = text.substr(tracks.start, tracks.end - tracks.start);
    if (const auto close = inner.rfind("</"); close != std::string_view::npos) main_at = tracks.start + close;
  }
  return internal::line_start(text, main_at);
}

// The edit that adds the tracks outside any template group. A set without tracks may hold its list
// as one empty element (`<Tracks />`): that element is opened, so that the tracks stand inside it.
Edit main_edit(std::string_view text, const SetShape& shape, std::string block) {
  const SetSpan& tracks = shape.tracks_element;
  const std::string_view element = text.substr(tracks.start, tracks.end - tracks.start);
  if (block.empty() || !element.ends_with("/>")) {
    const std::size_t at = main_insert_at(text, shape);
    return {at, at, std::move(block)};
  }
  const std::string_view open = text::trim_white_space(element.substr(0, element.size() - 2));
  const std::size_t line = text.rfind('\n', tracks.start);
  const std::size_t line_begin = line == std::string_view::npos ? 0 : line + 1;
  std::string_view lead = text.substr(line_begin, tracks.start - line_begin);
  lead = lead.substr(0, std::min(lead.find_first_not_of(" \t"), lead.size()));
  return {tracks.start, tracks.end, fmt::format("{}>\n{}{}</Tracks>", open, block, lead)};
}

// New tracks at the end of a template group track, and where that group track starts.
struct GroupEdit {
  std::size_t group_start = 0;
  Edit edit;
};

// The new tracks of a set, fitted to its returns and scenes and numbered on from its ids.
class TrackMaker {
 public:
  TrackMaker(const build::BuildPlan& plan, const SetShape& shape, std::uint64_t counter,
             std::uint64_t next_track, const std::filesystem::path& session_folder,
             const std::filesystem::path& set_folder)
      : plan_(plan),
        shape_(shape),
        counter_(counter),
        next_track_(next_track),
        session_folder_(session_folder),
        set_folder_(set_folder) {
    for (const auto& track : shape.tracks) {
      if (track.kind == "ReturnTrack") ++returns_;
      by_id_[track.id] = {track.in_group, track.group_id};
    }
    scenes_ = shape.scenes;
    tempo_ = quor_core::als::set_tempo(plan.tempo ? std::optional<double>(*plan.tempo) : std::nullopt);
  }

  [[nodiscard]] double tempo() const { return tempo_; }
  [[nodiscard]] std::uint64_t counter() const { return counter_; }

  // One group's members: at the end of the template group track it matched, in a new group track
  // when it has two or more, else alone. An edit inside the template, or text for the main block.
  Result<void> add_group(lexicon::Group group, const std::optional<std::size_t>& match,
                         const std::vector<std::size_t>& group_tracks, std::vector<GroupEdit>& group_edits,
                         std::string& main_block) {
    std::vector<const build::PlanItem*> members;
    for (const auto& item : plan_.items)
      if (item.group == group) members.push_back(&item);
    if (match) {
      const auto& target = shape_.tracks[group_tracks[*match]];
      std::size_t end = target.end;
      for (const auto& track : shape_.tracks)
        if (&track != &target && lies_inside(track, target.id, by_id_)) end = std::max(end, track.end);
      std::string block;
      for (const auto* item : members) {
        QUOR_TRY(auto track, item_track(*item, next_track_++, target.id));
        block.append("\n").append(trimmed_end(std::move(track)));
      }
      group_edits.push_back({target.start, {end, end, std::move(block)}});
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
  const SetShape& shape_;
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
Edit next_pointee_edit(std::string_view text, const SetSpan& next_pointee, std::uint64_t counter) {
  const std::size_t start = next_pointee.start;
  std::string element(text.substr(start, next_pointee.end - start));
  if (const auto v = element.find("Value=\""); v != std::string::npos) {
    const auto from = v + 7;
    const auto to = element.find('"', from);
    element.replace(from, (to == std::string::npos ? element.size() : to) - from, std::to_string(counter));
  }
  return {start, next_pointee.end, std::move(element)};
}

// The main track's tempo, set to `tempo`, when the set has one.
std::optional<Edit> tempo_edit(const SetShape& shape, double tempo) {
  if (!shape.tempo_manual) return std::nullopt;
  return Edit{shape.tempo_manual->start, shape.tempo_manual->end,
              fmt::format("<Manual Value=\"{}\" />", numbers::shortest_text(tempo))};
}

// The edits that make the set of `plan` out of the template `text`.
Result<std::vector<Edit>> set_edits(const build::BuildPlan& plan, std::string_view text,
                                    const std::filesystem::path& session_folder,
                                    const std::filesystem::path& set_folder) {
  QUOR_TRY(const auto shape, internal::set_shape(text));
  std::vector<std::size_t> group_tracks;  // indices into shape.tracks, in document order
  for (std::size_t i = 0; i < shape.tracks.size(); ++i) {
    if (shape.tracks[i].kind == "GroupTrack") group_tracks.push_back(i);
  }
  if (!shape.next_pointee) return std::unexpected(refuse("no NextPointeeId"));
  QUOR_TRY(const std::uint64_t counter, first_free_id(text, shape));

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
  std::vector<GroupEdit> group_edits;
  std::string main_block;
  for (std::size_t g = 0; g < groups.size(); ++g)
    QUOR_TRY_VOID(maker.add_group(groups[g], matches[g], group_tracks, group_edits, main_block));

  std::vector<Edit> edits;
  edits.push_back(next_pointee_edit(text, *shape.next_pointee, maker.counter()));
  if (plan.tempo) {
    if (auto edit = tempo_edit(shape, maker.tempo())) edits.push_back(std::move(*edit));
  }
  // Edits at one place are applied later ones first. Where new tracks meet (a set saved without line
  // breaks, a nested group that ends its outer group), the tracks outside any group come last and
  // an inner group's tracks before its outer group's, so that each stays next to its group.
  edits.push_back(main_edit(text, shape, std::move(main_block)));
  std::ranges::stable_sort(group_edits, {}, &GroupEdit::group_start);
  for (auto& e : group_edits) edits.push_back(std::move(e.edit));
  return edits;
}

}  // namespace

Result<std::string> inject(const build::BuildPlan& plan, std::string_view text,
                           const std::filesystem::path& session_folder,
                           const std::filesystem::path& set_folder) {
  QUOR_TRY(auto edits, set_edits(plan, text, session_folder, set_folder));
  return session::apply_edits(text, std::move(edits));
}

Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                   const std::filesystem::path& session_folder, const std::filesystem::path& output) {
  // As read, inject and write_gz, without a second copy of the set: the edits and the template's
  // text between them are compressed in turn.
  LargeText text;
  {
    const auto too_large = refusal(kTooLargeToRead);
    QUOR_TRY(const auto bytes, files::read_text(template_path, kMaxSetBytes, too_large));
    QUOR_TRY_VOID(inflate_set(bytes, text));
  }
  const auto set_folder = output.has_parent_path() ? output.parent_path() : session_folder;
  QUOR_TRY(const auto edits, set_edits(plan, text.view(), session_folder, set_folder));
  const auto pieces = session::edit_pieces(text.view(), edits);
  return quor_core::als::write_gz(pieces, output);
}

}  // namespace quor_core::templates::als
