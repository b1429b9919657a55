/*
 * Turns a marked moment of a played edit into a Note, stores it as a line of JSON and reads it
 * back. note_for checks the mark and rounds its times, record appends the written line, and load
 * parses the log and folds repeated marks into one. for_track and share_text both start from load,
 * so they see the same folded list. The tables at the top tie the struct fields to their JSON
 * keys: snake case for what the interface sends, camel case for what is stored.
 */
#include "quor-core/cutdown/deliver/notes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/learn/logs.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::notes {

// The pointer is never read and serves to pick the overload. The table is built at the first call
// and shared by later ones.
const json::Table& json_table(const HeardEdit*) {
  // clang-format off
  static const json::Record<HeardEdit> t = json::record<HeardEdit>("HeardEdit")
      .field<&HeardEdit::segments>("segments")
      .field<&HeardEdit::end_kind>("end_kind").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const HeardJoin*) {
  // clang-format off
  static const json::Record<HeardJoin> t = json::record<HeardJoin>("HeardJoin")
      .field<&HeardJoin::edit_at>("edit_at");
  // clang-format on
  return t;
}

// array_defaulted lets the array form stop before this value, so [] reads as a hit with no time.
const json::Table& json_table(const HeardHit*) {
  // clang-format off
  static const json::Record<HeardHit> t = json::record<HeardHit>("HeardHit")
      .field<&HeardHit::at>("at").array_defaulted();
  // clang-format on
  return t;
}

// The optionals need array_defaulted for short arrays such as [30]; `joins` is a plain vector, so
// a missing key needs defaulted, and null is still refused.
const json::Table& json_table(const Heard*) {
  // clang-format off
  static const json::Record<Heard> t = json::record<Heard>("Heard")
      .field<&Heard::length>("length")
      .field<&Heard::candidate>("candidate").array_defaulted()
      .field<&Heard::joins>("joins").defaulted()
      .field<&Heard::final_hit>("final_hit").array_defaulted();
  // clang-format on
  return t;
}

// Logs already on disk are read by these names: after a key is renamed, load would skip the older
// lines, or lose the value where the field is optional.
const json::Table& json_table(const Note*) {
  // clang-format off
  static const json::Record<Note> t = json::record<Note>("Note")
      .field<&Note::at_unix>("atUnix")
      .field<&Note::track>("track")
      .field<&Note::length>("length")
      .field<&Note::mix_type>("mixType")
      .field<&Note::segments>("segments")
      .field<&Note::source_secs>("sourceSecs")
      .field<&Note::joins_at>("joinsAt")
      .field<&Note::end_kind>("endKind")
      .field<&Note::final_hit_at>("finalHitAt").array_defaulted()
      .field<&Note::time>("time")
      .field<&Note::word>("word").array_defaulted();
  // clang-format on
  return t;
}

namespace {

struct ShareDoc {
  std::uint32_t zelv_cutdown_notes = 1;
  std::string app_version;
  std::vector<Note> notes;
};

// Rounds seconds to the nearest millisecond, halves away from zero: 12.3455 becomes 12345.5, then
// 12346, then 12.346.
double to_ms(double secs) {
  const double scaled = secs * 1000.0;
  // A time this large is whole milliseconds already; scaled, it would be infinite and stored as null,
  // which no reader of the notes takes back.
  if (!std::isfinite(scaled)) return secs;
  return numbers::round_half_away(scaled) / 1000.0;
}

// Used by both record and load, so the two agree on which lines count as notes.
std::optional<Note> read_note(std::string_view line) {
  auto read = json::read_text<Note>(line);
  if (!read) return std::nullopt;
  return std::move(*read);
}

const json::Table& json_table(const ShareDoc*) {
  // clang-format off
  static const json::Record<ShareDoc> t = json::record<ShareDoc>("ShareDoc")
      .field<&ShareDoc::zelv_cutdown_notes>("zelvCutdownNotes")
      .field<&ShareDoc::app_version>("appVersion")
      .field<&ShareDoc::notes>("notes");
  // clang-format on
  return t;
}

}  // namespace

Result<Note> note_for(const deliver::Analysed& track, const Heard& heard, std::string_view mix_type,
                      std::optional<std::string_view> word, double time, std::int64_t at_unix) {
  // Must come first, because the code below dereferences the candidate without asking again.
  if (!heard.candidate)
    return std::unexpected(QuorError::message("Listen to the cutdown first, then mark the moment."));
  // For a length of 30, 31 passes and 31.0001 does not. The negated comparison also refuses the
  // mark when the length is NaN.
  if (!std::isfinite(time) || time < 0 || !(time <= heard.length + 1.0))
    return std::unexpected(QuorError::message("That moment isn't inside the cutdown."));
  std::optional<std::string> said;
  if (word) {
    std::string w = text::to_lower(text::trim_white_space(*word));
    // A blank word leaves `said` empty, so the mark is accepted without a word.
    if (!w.empty()) {
      if (std::ranges::find(kWords, std::string_view(w)) == std::end(kWords)) {
        std::vector<std::string> all(std::begin(kWords), std::end(kWords));
        return std::unexpected(
            QuorError::message(fmt::format("The word is one of: {}.", text::join(all, ", "))));
      }
      said = std::move(w);
    }
  }

  Note n;
  n.at_unix = at_unix;
  n.track = deliver::stems_digest(track.packed.stems, 2);
  n.length = heard.length;
  n.mix_type = std::string(mix_type);
  n.segments = heard.candidate->segments;
  const auto& bars = track.map.bars;
  const auto bar_time = [&](std::uint64_t i) {
    // Without this check, size() - 1 would wrap around for a track with no bars and the index
    // would run past the end.
    if (bars.empty()) return 0.0;
    return to_ms(bars[std::min<std::uint64_t>(i, bars.size() - 1)]);
  };
  for (const auto& [a, b] : n.segments) n.source_secs.emplace_back(bar_time(a), bar_time(b));
  for (const auto& j : heard.joins) n.joins_at.push_back(to_ms(j.edit_at));
  n.end_kind = heard.candidate->end_kind;
  // Both levels can be empty: no final hit at all, or a hit whose time is unknown.
  if (heard.final_hit && heard.final_hit->at) n.final_hit_at = to_ms(*heard.final_hit->at);
  // A mark in the extra second allowed above is stored at the end of the edit: 30.7 of 30 becomes
  // 30.
  n.time = to_ms(std::min(time, heard.length));
  n.word = std::move(said);
  return n;
}

Result<void> record(const std::filesystem::path& log, const Note& note) {
  auto line = json::write(note);
  if (!line) return std::unexpected(QuorError::internal(line.error().text()));
  return logs::add(log, {std::move(*line)}, kMaxNotes,
                   [](std::string_view l) { return read_note(l).has_value(); });
}

std::vector<Note> load(const std::filesystem::path& log) {
  std::vector<Note> out;
  // Doubles compared by their bits: a moment is the same moment only when written the same.
  using Moment = std::tuple<std::int64_t, std::string, std::uint64_t, std::uint64_t>;
  // Maps a moment to its index in `out`, so a later note replaces the earlier one in place: marks
  // A, B, then A with a word give the worded A, then B.
  std::map<Moment, std::size_t> at;
  for (const auto& line : logs::read_lines(log)) {
    auto note = read_note(line);
    if (!note) continue;
    // Copies the track key, since the note itself is moved from below.
    Moment m{note->at_unix, note->track, std::bit_cast<std::uint64_t>(note->length),
             std::bit_cast<std::uint64_t>(note->time)};
    if (auto it = at.find(m); it != at.end()) {
      out[it->second] = std::move(*note);
    } else {
      // The size is taken before the push, when it equals the index the new note will get.
      at.emplace(std::move(m), out.size());
      out.push_back(std::move(*note));
    }
  }
  return out;
}

std::vector<Note> for_track(const std::filesystem::path& log, std::string_view key) {
  std::vector<Note> out;
  for (auto& n : load(log)) {
    if (n.track == key) out.push_back(std::move(n));
  }
  return out;
}

Result<std::string> share_text(const std::filesystem::path& log, std::string_view app_version) {
  ShareDoc doc;
  doc.app_version = std::string(app_version);
  doc.notes = load(log);
  auto text = json::write(doc, json::Layout::Pretty);
  if (!text) return std::unexpected(QuorError::internal(text.error().text()));
  return std::move(*text);
}

}  // namespace quor_core::cutdown::notes
