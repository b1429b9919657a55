/*
 * Puts a build plan's tracks into an existing REAPER project used as a template. `parse` splits
 * the project text into head, tracks and tail, keeping the lines as they are and giving each track
 * a folder level. `inject` matches the plan's groups to the template's folders and buses, merges
 * the new tracks in, and then repairs what depends on track order: receives name their source by
 * position, and ISBUS holds the step in level to the next track. Levels are therefore the truth
 * while merging, and ISBUS is written from them at the end. `write` runs the whole path from
 * template file to new file.
 */
#include "quor-core/session/reaper/template.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/reaper/writer.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"

namespace quor_core::templates::rpp {
namespace {

using text::trim_white_space;

Result<Project> refuse() { return std::unexpected(QuorError::message(std::string(kNotAProject))); }

// The pattern is a named constant that fmt is told to check at run time; it has to take exactly
// this one text argument.
Result<Project> refuse_because(std::string_view reason) {
  return std::unexpected(QuorError::message(fmt::format(fmt::runtime(kNotAProjectBecause), reason)));
}

Result<Project> too_large() { return std::unexpected(QuorError::message(std::string(kTooLarge))); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The white space a line starts with.
std::string_view leading(std::string_view line) {
  // The trimmed view must point into `line` itself, since the indent's length comes from the
  // distance between the two starts. A blank line has no such start and counts as indent entirely.
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return line;
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()));
}

bool opens(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '<'; }

// The positions of the track's own lines: depth 1 inside the block, not the opening line and not
// a line that closes one of its nested blocks.
std::vector<std::size_t> own_lines(const std::vector<std::string>& lines) {
  // The track's opening line is also at depth 1, hence the test for index 0; a nested opening line
  // is already at depth 2 when tested. For <TRACK, NAME a, <FXCHAIN, NAME b, >, > the result is
  // just index 1, so a key inside a plugin block is not taken for the track's own.
  std::vector<std::size_t> out;
  long long depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim_white_space(lines[i]);
    if (opens(t)) {
      ++depth;
    } else if (t == ">") {
      --depth;
      continue;
    }
    if (i != 0 && depth == 1) out.push_back(i);
  }
  return out;
}

// The first own line whose trimmed text begins with `prefix`.
std::optional<std::size_t> own_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  // Callers pass the key with its trailing space, so "NAME " can't match a longer key that merely
  // begins the same way.
  for (const std::size_t i : own_lines(lines))
    if (starts_with(trim_white_space(lines[i]), prefix)) return i;
  return std::nullopt;
}

// A decimal of digits with one optional sign ("+" only when `minus` is false); a 32-bit type.
template <class Int>
requires(sizeof(Int) <= 4) std::optional<Int> read_int(std::string_view s, bool minus) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (minus && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One above the maximum is let through because the sign isn't applied yet: for 32 bits,
    // 2147483648 must survive here so that -2147483648 can be read. Without the minus, the range
    // check below refuses it.
    if (value > static_cast<long long>(std::numeric_limits<Int>::max()) + 1)
      return std::nullopt;  // no overflow ahead
  }
  if (negative) value = -value;
  if (value < static_cast<long long>(std::numeric_limits<Int>::min()) ||
      value > static_cast<long long>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(value);
}

// Runs generated track text through the same parser as a template by wrapping it in a minimal
// project. `text` must end with a line break, or the closing > would join its last line. Text that
// doesn't parse gives no tracks.
std::vector<Track> parse_chunk(std::string_view text) {
  auto project = parse(fmt::format("<REAPER_PROJECT 0.1\n{}>\n", text));
  if (!project) return {};
  return std::move(project->tracks);
}

// An empty Track has no lines, so set_field leaves it alone and it adds nothing to the written
// text.
Track first_or_empty(std::vector<Track> tracks) {
  return tracks.empty() ? Track{} : std::move(tracks.front());
}

Track item_track(const build::PlanItem& item, std::uint32_t colour) {
  std::string text;
  session::rpp_audio_track(text, item, colour, "0 0");
  return first_or_empty(parse_chunk(text));
}

// The ISBUS here is provisional: inject writes it again from the levels once the final order is
// known.
Track folder_track(std::string_view name, std::uint32_t colour) {
  return first_or_empty(parse_chunk(fmt::format("  <TRACK\n    NAME {}\n    PEAKCOL {}\n    ISBUS 1 1\n  >\n",
                                                session::rpp_quote(name), colour)));
}

// Sets the first value of the first line (at any depth) keyed `key`.
void set_value(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
  // Compares the whole first word, so TEMPO doesn't match a longer key. Values after the first are
  // kept: "TEMPO 120 4 4" set to 98.5 becomes "TEMPO 98.5 4 4". If no line has the key, nothing is
  // added.
  for (auto& line : lines) {
    const auto words = text::split_white_space(line);
    if (words.empty() || words.front() != key) continue;
    std::string out = fmt::format("{}{} {} ", leading(line), key, value);
    for (std::size_t i = 2; i < words.size(); ++i) {
      out += words[i];
      out += ' ';
    }
    out.erase(out.find_last_not_of(' ') + 1);
    line = std::move(out);
    return;
  }
}

// A target with its track's index in the project; matching sees only the list of targets, and this
// leads back to the track.
struct Indexed {
  std::size_t index = 0;
  Target target;
};

// A track is a target if it has a receive, opens a folder, or has one of the bus words in its
// name, tested in that order. A receiving track that also opens a folder is still marked as a
// folder, so new tracks go inside it rather than beside it.
std::vector<Indexed> indexed_targets(const Project& project) {
  static constexpr std::string_view kBusWords[] = {"bus", "aux", "grp", "buss", "group", "submix"};
  std::vector<Indexed> out;
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    const Track& track = project.tracks[i];
    const std::int32_t delta = track.folder_change();
    std::string name = track.name();
    if (own_line_starting(track.lines, "AUXRECV ")) {
      out.push_back({i, {std::move(name), delta > 0}});
    } else if (delta > 0) {
      out.push_back({i, {std::move(name), true}});
    } else {
      const auto w = words(name);
      const bool bus = std::any_of(w.begin(), w.end(), [](const std::string& word) {
        return std::find(std::begin(kBusWords), std::end(kBusWords), word) != std::end(kBusWords);
      });
      if (bus) out.push_back({i, {std::move(name), false}});
    }
  }
  return out;
}

// `after`, `before` and `send_to` are indexes into the template's tracks, not into the merged
// list; merge_tracks turns them into final positions. One of `after` and `before` is set, and
// `send_to` goes with `before`.
struct New {
  std::optional<std::size_t> after;
  std::optional<std::size_t> before;
  std::optional<std::size_t> send_to;
  Track track;
};

}  // namespace

// Takes off one pair of matching quotes, of any of the three kinds. The size check keeps a name
// that is a single quote character from being cut as if it were a pair.
std::string Track::name() const {
  const auto at = own_line_starting(lines, "NAME ");
  if (!at) return {};
  std::string_view value = trim_white_space(trim_white_space(lines[*at]).substr(5));
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'' || value.front() == '`'))
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The second number is the change in level after this track: "ISBUS 1 1" gives 1, "ISBUS 2 -1"
// gives -1. A missing or unreadable number counts as no change.
std::int32_t Track::folder_change() const {
  const auto at = own_line_starting(lines, "ISBUS ");
  if (!at) return 0;
  const auto numbers = text::split_white_space(trim_white_space(lines[*at]).substr(6));
  if (numbers.size() < 2) return 0;
  return read_int<std::int32_t>(numbers[1], true).value_or(0);
}

// Replaces the whole line, unlike set_value, and looks only at the track's own lines. A new key
// goes right after NAME, or after the opening line if there is no name, with the indent of the
// block's second line.
void Track::set_field(std::string_view key, std::string_view value) {
  if (lines.empty()) return;
  const std::string indent = lines.size() >= 2 ? std::string(leading(lines[1])) : std::string("    ");
  std::string line = fmt::format("{}{} {}", indent, key, value);
  for (const std::size_t i : own_lines(lines)) {
    const auto w = text::split_white_space(lines[i]);
    if (!w.empty() && w.front() == key) {
      lines[i] = std::move(line);
      return;
    }
  }
  const auto name = own_line_starting(lines, "NAME ");
  const std::size_t at = name ? *name + 1 : 1;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), std::move(line));
}

namespace {

// The lines of `text` one at a time, without their line ending.
class Lines {
 public:
  // Holds a view, so the text must outlive this object and the lines it hands out.
  explicit Lines(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t stop = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view line = text_.substr(pos_, stop - pos_);
    // A carriage return is dropped only as part of a line ending; on a last line without a line
    // break it stays in the text.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether holding `text` as lines would cost more than the reader allows: each line is kept as
// its own text, so a file of very short lines costs many times its size.
bool too_many_lines(std::string_view text) {
  // The allowance grows with the size of the text, on top of a fixed number of lines that keeps
  // small files from being refused.
  std::size_t count = 0;
  for (const char c : text) count += c == '\n' ? 1 : 0;
  return count > text.size() / kBytesPerLine + kFreeLines;
}

}  // namespace

Result<Project> parse(std::string_view text) {
  Project project;
  // A single CRLF is enough to have every line written back with CRLF, so mixed endings come out
  // uniform.
  project.crlf = text.find("\r\n") != std::string_view::npos;
  if (text.find('\0') != std::string_view::npos) return refuse_because("it holds NUL bytes");
  if (too_many_lines(text)) return too_large();
  Lines lines(text);
  const auto first = lines.next();
  if (!first || !starts_with(trim_white_space(*first), "<REAPER_PROJECT")) return refuse();

  long long depth = 0;
  std::optional<Track> open;
  bool seen = false;
  // Where the project's closing line stands in the head, when it closes before any track.
  std::optional<std::size_t> closed_at;
  bool closed = false;
  for (auto line = first; line; line = lines.next()) {
    const std::string_view t = trim_white_space(*line);
    // Blank lines may follow the project's end. A further > passes this test too, but then takes
    // the depth below zero and is refused there.
    if (closed && !t.empty() && t != ">") return refuse_because("text follows its closing >");
    if (opens(t)) {
      // Tested before the depth goes up, so 1 means directly inside the project. The exact match
      // or the space keeps other blocks whose names begin with TRACK out.
      if (depth == 1 && (t == "<TRACK" || starts_with(t, "<TRACK "))) {
        if (project.tracks.size() >= kMaxTracks) return too_large();
        open = Track{};
      }
      if (++depth > static_cast<long long>(kMaxDepth))
        return refuse_because(fmt::format("its blocks are nested more than {} deep", kMaxDepth));
    } else if (t == ">") {
      --depth;
      if (depth < 0) return refuse_because("a block closes that was never opened");
      closed = depth == 0;
    }
    // Lines outside a track go to the head until the first track is complete and to the tail from
    // then on, including lines that stand between two tracks.
    if (!open) {
      (seen ? project.tail : project.head).emplace_back(*line);
      if (closed && !seen && !closed_at) closed_at = project.head.size() - 1;
      continue;
    }
    open->lines.emplace_back(*line);
    // The opening line took the depth to 2, so being back at 1 means this line closed the track.
    if (depth == 1) {
      project.tracks.push_back(std::move(*open));
      open.reset();
      seen = true;
    }
  }
  if (depth != 0 || open) return refuse_because("a block is never closed");
  if (project.head.empty()) return refuse();

  // A track stands at the level reached before its own change: changes of 1, 0, -1, 0 give levels
  // 0, 1, 1, 0. The clamp keeps a template that closes more folders than it opens at level 0.
  std::int32_t level = 0;
  for (auto& track : project.tracks) {
    track.level = level;
    level = static_cast<std::int32_t>(std::clamp<long long>(
        static_cast<long long>(level) + track.folder_change(), 0, std::numeric_limits<std::int32_t>::max()));
  }
  // Without tracks the head has taken in the closing > as well. It moves to the tail, because new
  // tracks are written between the two and would otherwise land outside the project.
  if (project.tracks.empty() && closed_at) {
    // Lines after the closing one (blank) stay after it.
    const auto at = project.head.begin() + static_cast<std::ptrdiff_t>(*closed_at);
    project.tail.assign(std::make_move_iterator(at), std::make_move_iterator(project.head.end()));
    project.head.erase(at, project.head.end());
  }
  return project;
}

Result<Project> read(const std::filesystem::path& path) {
  QUOR_TRY(const auto bytes,
           files::read_text(path, files::kForeignFileCap, "That template is too large for Zelv to read."));
  const std::string_view text = bytes;
  // Checked before parsing, so names and lines taken from the template are valid UTF-8 from here
  // on.
  if (!text::is_valid_utf8(text)) return refuse_because("its text isn't UTF-8");
  return parse(text);
}

std::vector<Target> targets(const Project& project) {
  std::vector<Target> out;
  for (auto& entry : indexed_targets(project)) out.push_back(std::move(entry.target));
  return out;
}

namespace {

// The new tracks: those placed in or beside a template track, and those that go at the end (in a
// new folder when a group has two or more, then the MIDI tracks).
struct NewTracks {
  std::vector<New> placed;
  std::vector<Track> end;
};

// Decides where each group goes. A matched folder takes its tracks in, after its last descendant;
// a matched bus gets them right before it, with a send; an unmatched group goes to the end, in a
// folder of its own if it has several items. Only the levels are set here, and the merge does the
// moving.
NewTracks new_tracks(const build::BuildPlan& plan, const Project& project) {
  const std::size_t count = project.tracks.size();
  const auto groups = distinct_groups(plan.items);
  const auto indexed = indexed_targets(project);
  std::vector<Target> list;
  // `list` keeps the order of `indexed`, so a match's target number is valid in both.
  for (const auto& entry : indexed) list.push_back(entry.target);
  const auto matches = match_parts_styled(groups, list, plan.style.names);
  NewTracks made;
  auto& placed = made.placed;
  auto& end = made.end;
  for (const auto& match : matches) {
    const std::uint32_t colour = session::rpp_colour(plan.style, match.group);
    std::vector<const build::PlanItem*> items;
    for (const auto& item : plan.items)
      if (item.group == match.group) items.push_back(&item);
    if (match.target) {
      const Indexed& target = indexed[*match.target];
      const std::size_t at = target.index;
      const std::int32_t level = project.tracks[at].level;
      if (target.target.folder) {
        // Walks to the last track deeper than the folder: with levels 0, 1, 2, 1, 0 and the folder
        // first, it stops at index 3. New tracks go after that one, as direct children.
        std::size_t last = at;
        while (last + 1 < count && project.tracks[last + 1].level > level) ++last;
        for (const auto* item : items) {
          Track track = item_track(*item, colour);
          track.level = level + 1;
          placed.push_back({last, std::nullopt, std::nullopt, std::move(track)});
        }
      } else {
        for (const auto* item : items) {
          Track track = item_track(*item, colour);
          // Turns off the track's direct send, since it reaches the mix through the bus's receive;
          // with both, it would be heard twice.
          track.set_field("MAINSEND", "0 0");
          track.level = level;
          placed.push_back({std::nullopt, at, at, std::move(track)});
        }
      }
    } else if (items.size() == 1) {
      end.push_back(item_track(*items.front(), colour));
    } else {
      Track folder = folder_track(plan.style.name(match.group), colour);
      end.push_back(std::move(folder));
      for (const auto* item : items) {
        Track track = item_track(*item, colour);
        track.level = 1;
        end.push_back(std::move(track));
      }
    }
  }
  // MIDI blocks need a tempo even when the plan has none, so 120 stands in.
  const double tempo = plan.tempo ? static_cast<double>(*plan.tempo) : 120.0;
  for (const auto& midi : plan.midi) {
    std::string block;
    session::rpp_midi_track(block, midi, session::rpp_colour(plan.style, midi.group), tempo);
    for (auto& track : parse_chunk(block)) {
      track.level = 0;
      end.push_back(std::move(track));
    }
  }
  return made;
}

// The project's tracks with the new ones in their places and at the end; where each template
// track now stands, and the sends to add (template bus, position of the sender).
struct Merged {
  // `position[i]` is where template track i stands in `tracks`. In a send, the bus is still a
  // template index, while the sender is already a final position.
  std::vector<Track> tracks;
  std::vector<std::size_t> position;
  std::vector<std::pair<std::size_t, std::size_t>> sends;
};

Merged merge_tracks(Project& project, NewTracks& made) {
  const std::size_t count = project.tracks.size();
  Merged merged;
  auto& out = merged.tracks;
  merged.position.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    for (auto& n : made.placed)
      if (n.before == i) {
        // The list only grows at its end, so its size now is the place the sender will keep. With
        // two tracks before the second template track, they stand at 1 and 2, and the bus moves
        // from 1 to 3.
        if (n.send_to) merged.sends.emplace_back(*n.send_to, out.size());
        out.push_back(std::move(n.track));
      }
    merged.position[i] = out.size();
    out.push_back(std::move(project.tracks[i]));
    for (auto& n : made.placed)
      if (n.after == i) out.push_back(std::move(n.track));
  }
  for (auto& track : made.end) out.push_back(std::move(track));
  return merged;
}

// The template's receives renumbered to where their sources now stand.
void renumber_receives(std::vector<Track>& out, const std::vector<std::size_t>& position) {
  // Has to run before add_receives, whose lines already hold final positions and would be shifted
  // a second time.
  const std::size_t count = position.size();
  for (auto& track : out) {
    for (const std::size_t i : own_lines(track.lines)) {
      const std::string_view t = trim_white_space(track.lines[i]);
      if (!starts_with(t, "AUXRECV ")) continue;
      const std::string_view after = t.substr(8);
      const std::size_t space = after.find(' ');
      const std::string_view number = after.substr(0, space);
      const auto source = read_int<std::int32_t>(number, false);
      // A source that isn't a number or lies beyond the template's tracks is left as written.
      // Otherwise only the number changes: if track 1 now stands at 3, "AUXRECV 1 0 1" becomes
      // "AUXRECV 3 0 1".
      if (!source || static_cast<std::size_t>(*source) >= count) continue;
      const std::string_view rest =
          space == std::string_view::npos ? std::string_view{} : after.substr(space + 1);
      std::string line = fmt::format("{}AUXRECV {} {}", leading(track.lines[i]), position[*source], rest);
      line.erase(line.find_last_not_of(" \t\r\f\v") + 1);
      track.lines[i] = std::move(line);
    }
  }
}

// A receive on each template bus from the tracks placed beside it, before its first chunk.
void add_receives(Merged& merged) {
  for (const auto& [bus, sender] : merged.sends) {
    Track& track = merged.tracks[merged.position[bus]];
    const std::string indent =
        track.lines.size() >= 2 ? std::string(leading(track.lines[1])) : std::string("    ");
    std::string line = fmt::format("{}AUXRECV {} 0 1 0 0 0 0 0 0 -1:U 0 -1 ''", indent, sender);
    // Falls back to the place of the closing line when the bus has no nested block. With several
    // senders, each line lands just ahead of that same block or closing line, so the receives keep
    // the order of their tracks.
    std::size_t at = track.lines.empty() ? 0 : track.lines.size() - 1;
    for (std::size_t i = 1; i < track.lines.size(); ++i)
      if (opens(trim_white_space(track.lines[i]))) {
        at = i;
        break;
      }
    track.lines.insert(track.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  }
}

}  // namespace

std::string inject(const build::BuildPlan& plan, const Project& template_project) {
  // Works on a copy, because merging moves the tracks out and the caller's project is const.
  Project project = template_project;
  auto made = new_tracks(plan, project);
  auto merged = merge_tracks(project, made);
  auto& out = merged.tracks;
  renumber_receives(out, merged.position);
  add_receives(merged);
  // The last track steps back to level 0, which closes any folder still open. Levels 0, 1, 1, 0
  // give "1 1", "0 0", "2 -1" and "0 0". It runs on all tracks, template ones included, since a
  // new neighbour can change a track's step.
  for (std::size_t p = 0; p < out.size(); ++p) {
    const long long next = p + 1 < out.size() ? out[p + 1].level : 0;
    const long long delta = next - out[p].level;
    out[p].set_field("ISBUS", fmt::format("{} {}", delta > 0 ? 1 : (delta < 0 ? 2 : 0), delta));
  }
  // Without a tempo in the plan the template keeps its own, whereas the sample rate is set from
  // the plan in either case.
  if (plan.tempo) set_value(project.head, "TEMPO", session::session_tempo_text(*plan.tempo));
  set_value(project.head, "SAMPLERATE", fmt::to_string(plan.sample_rate));

  // Lines are held without their endings, so each gets one here, the last included, even if the
  // template's last line had none.
  const std::string_view eol = project.crlf ? "\r\n" : "\n";
  std::string text;
  auto put = [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      text += line;
      text += eol;
    }
  };
  put(project.head);
  for (const auto& track : out) put(track.lines);
  put(project.tail);
  return text;
}

Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                   const std::filesystem::path& out) {
  // A template that can't be read or parsed returns its error here, before anything is written to
  // `out`.
  QUOR_TRY(const Project project, read(template_path));
  const std::string text = inject(plan, project);
  return files::write_new(out, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace quor_core::templates::rpp
