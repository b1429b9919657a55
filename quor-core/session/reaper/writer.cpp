/*
 * Turns a build plan into the text of a REAPER project and saves it as a new file. Everything is
 * appended to one string in file order: the header, an optional tempo map, a video track, the
 * audio tracks and folders that the layout gives, then the MIDI tracks and the closing line.
 * Folders exist only through the ISBUS depth changes of consecutive tracks, so the order of the
 * appends is part of the result. User text goes through one quoting function, and group colours
 * through one conversion.
 */
#include "quor-core/session/reaper/writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/layout.hpp"
#include "quor-core/session/midi.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"

namespace quor_core::session {
namespace {

// Ties go away from zero, so 0.125 at two places gives 0.13 and -0.125 gives -0.13.
std::string fixed(double value, int places) {
  return numbers::fixed_text(value, places, numbers::Rounding::HalfAwayFromZero);
}

// VOLPAN takes a linear gain, so the decibel value is converted first. A channel without a pan is
// written as centred.
void mixer_lines(std::string& out, const mix::ChannelMix& ch) {
  out += fmt::format("    VOLPAN {} {} -1 -1 1\n", fixed(linear_gain(ch.volume_db), 6),
                     fixed(ch.pan.value_or(0.0f), 4));
  out += fmt::format("    MUTESOLO {} {} 0\n", ch.mute ? 1 : 0, ch.solo ? 2 : 0);
}

std::string_view last_part(std::string_view file) {
  const auto slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Converts beats to ticks at 960 a beat, the resolution declared in the HASDATA line: 1.5 beats
// give 1440.
std::uint64_t ticks_of(double beats) {
  const double t = numbers::round_half_away(beats * 960.0);
  // Written as a negation so that NaN ends up at 0 together with zero and negative values.
  if (!(t > 0)) return 0;
  // As a double this limit is 2^64, and converting a value that large to 64 bits would be
  // undefined, so it is clamped first.
  if (t >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

// The project's tempo map: a point at the start holding the project tempo, then one at each change,
// each held until the next (square shape).
void tempo_envelope(std::string& out, float first, std::span<const midi::TempoChange> changes) {
  out += "  <TEMPOENVEX\n    ACT 1 -1\n    VIS 1 0 1\n    LANEHEIGHT 0 0\n    ARM 0\n    DEFSHAPE 1 -1 -1\n";
  out += fmt::format("    PT 0 {} 1\n", session_tempo_text(first));
  for (const auto& c : changes)
    out += fmt::format("    PT {} {} 1\n", fixed(c.secs, 6),
                       numbers::shortest_text(numbers::round_half_away(c.bpm, 6)));
  out += "  >\n";
}

}  // namespace

// The format has no escape for quotes, so the text is wrapped in a quote character it doesn't
// contain: double, then single, then backtick. Kick gives "Kick", and 5" tom gives '5" tom'.
std::string rpp_quote(std::string_view raw) {
  std::string clean;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t here = pos;
    const char32_t c = text::next_code_point(raw, pos);
    // Control characters are dropped, since a line break in a name would end its line and let the
    // rest be read as project data.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    clean.append(raw.substr(here, pos - here));
  }
  if (clean.find('"') == std::string::npos) return "\"" + clean + "\"";
  if (clean.find('\'') == std::string::npos) return "'" + clean + "'";
  // With both other quotes in the text, any backtick inside would end the value early, so it
  // becomes a single quote.
  std::replace(clean.begin(), clean.end(), '`', '\'');
  return "`" + clean + "`";
}

// Packs red, green and blue below bit 24, which marks the colour as set. For 255, 90, 95 the sum
// is 16777216 + 16711680 + 23040 + 95 = 33512031. A colour that can't be parsed becomes black,
// still marked as set.
std::uint32_t rpp_colour(const style::GroupStyle& style, lexicon::Group group) {
  const auto rgb = style::parse_hex(style.hex(group)).value_or(std::array<std::uint8_t, 3>{0, 0, 0});
  return 16777216u + rgb[0] * 65536u + rgb[1] * 256u + rgb[2];
}

void rpp_audio_track(std::string& out, const build::PlanItem& item, std::uint32_t colour,
                     std::string_view isbus) {
  out += "  <TRACK\n";
  out += fmt::format("    NAME {}\n", rpp_quote(item.name));
  out += fmt::format("    PEAKCOL {}\n", colour);
  if (item.mix) mixer_lines(out, item.mix->channel);
  out += fmt::format("    ISBUS {}\n", isbus);
  // Rounds the channel count up to whole stereo pairs, at least one: 0, 1 and 2 give 2 track
  // channels, 3 gives 4.
  const unsigned pairs = std::max(1u, (static_cast<unsigned>(item.channels) + 1u) / 2u);
  out += fmt::format("    NCHAN {}\n", 2u * pairs);
  out += "    <ITEM\n";
  out += fmt::format("      POSITION {}\n", fixed(item.position_secs, 6));
  out += fmt::format("      LENGTH {}\n", fixed(item.length_secs, 6));
  out += fmt::format("      NAME {}\n", rpp_quote(item.name));
  out += "      <SOURCE WAVE\n";
  out += fmt::format("        FILE {}\n", rpp_quote(item.file));
  out += "      >\n    >\n  >\n";
}

void rpp_midi_track(std::string& out, const build::PlanMidi& midi, std::uint32_t colour, double tempo,
                    std::span<const midi::TempoChange> changes) {
  out += "  <TRACK\n";
  out += fmt::format("    NAME {}\n", rpp_quote(midi.name));
  out += fmt::format("    PEAKCOL {}\n", colour);
  out += "    ISBUS 0 0\n";
  out += "    <ITEM\n";
  out += "      POSITION 0\n";
  // The item length is in seconds, so it has to follow the tempo changes; the notes below are in
  // ticks and don't depend on tempo.
  out += fmt::format("      LENGTH {}\n", fixed(midi::seconds_at(midi.length_beats, tempo, changes), 6));
  out += fmt::format("      NAME {}\n", rpp_quote(midi.name));
  out += "      <SOURCE MIDI\n";
  out += "        HASDATA 1 960 QN\n";
  using Event = std::tuple<std::uint64_t, int, int, int, int>;  // tick, order, status, data1, data2
  std::vector<Event> events;
  events.reserve(midi.notes.size() * 2);
  for (const auto& note : midi.notes) {
    const std::uint64_t on = ticks_of(note.start);
    const std::uint64_t end = ticks_of(note.start + note.length);
    // A note lasts at least one tick, so its end sorts after its start. At the largest tick adding
    // one would wrap to 0, so there the two stay equal.
    const std::uint64_t off = std::max(end, on == std::numeric_limits<std::uint64_t>::max() ? on : on + 1);
    const int ch = note.channel & 0x0F;
    events.emplace_back(on, 1, 0x90 + ch, note.key, note.velocity);
    events.emplace_back(off, 0, 0x80 + ch, note.key, 0);
  }
  // At equal ticks the order field puts note-offs (0) before note-ons (1). A key repeated at tick
  // 960 is therefore released and struck again; the other way round, the release would cut the new
  // note.
  std::sort(events.begin(), events.end());
  std::uint64_t last = 0;
  for (const auto& [tick, order, status, a, b] : events) {
    (void)order;
    // Each event stores its distance from the previous one: ticks 0, 960, 960, 1920 are written as
    // 0, 960, 0, 960. The sort keeps the subtraction from wrapping below zero.
    out += fmt::format("        E {} {:02x} {:02x} {:02x}\n", tick - last, status, a, b);
    last = tick;
  }
  const std::uint64_t end = ticks_of(midi.length_beats);
  // The closing all-notes-off event sets where the source ends. With a length of 3840 ticks and
  // the last event at 1920 it is written as 1920; if notes run past the length, as 0.
  out += fmt::format("        E {} b0 7b 00\n", end > last ? end - last : 0);
  out += "      >\n    >\n  >\n";
}

std::string rpp_text(const build::BuildPlan& plan) {
  std::string out = "<REAPER_PROJECT 0.1 \"6.0/Zelv\" 0\n";
  out += "  RIPPLE 0\n";
  out += fmt::format("  TEMPO {} 4 4\n", plan.tempo ? session_tempo_text(*plan.tempo) : "120");
  out += fmt::format("  SAMPLERATE {} 1 0\n", plan.sample_rate);
  if (plan.tempo && !plan.tempo_changes.empty()) tempo_envelope(out, *plan.tempo, plan.tempo_changes);

  if (plan.video) {
    double length = 0;
    if (plan.video->duration_secs) {
      length = *plan.video->duration_secs;
    } else {
      // Without a known duration the video item reaches to the latest end of any audio item: items
      // ending at 180 and 210 seconds give 210. An end that is NaN is left out, and with no items
      // the length is 0.
      for (const auto& item : plan.items) {
        const double end = item.position_secs + item.length_secs;
        if (!std::isnan(end)) length = std::max(length, end);
      }
    }
    out += "  <TRACK\n    NAME \"Video\"\n    <ITEM\n      POSITION 0\n";
    out += fmt::format("      LENGTH {}\n", fixed(length, 6));
    out += fmt::format("      NAME {}\n", rpp_quote(last_part(plan.video->file)));
    out += "      <SOURCE VIDEO\n";
    out += fmt::format("        FILE {}\n", rpp_quote(plan.video->file));
    out += "      >\n    >\n  >\n";
  }

  for (const auto& entry : layout(plan)) {
    if (const auto* single = std::get_if<Single>(&entry)) {
      const auto& item = plan.items[single->index];
      rpp_audio_track(out, item, rpp_colour(plan.style, item.group), "0 0");
      continue;
    }
    const auto& group = std::get<Group>(entry);
    const std::uint32_t colour = rpp_colour(plan.style, group.group);
    out += "  <TRACK\n";
    out += fmt::format("    NAME {}\n", rpp_quote(group.name));
    out += fmt::format("    PEAKCOL {}\n", colour);
    if (group.bus && plan.mix) {
      const auto& buses = plan.mix->mix.buses;
      const auto bus =
          std::find_if(buses.begin(), buses.end(), [&](const auto& b) { return b.id == *group.bus; });
      // A bus id not found in the mix leaves the folder track without level, pan, mute or solo
      // lines.
      if (bus != buses.end()) mixer_lines(out, bus->channel);
    }
    out += "    ISBUS 1 1\n  >\n";
    // The header opened one level, and the last member closes it: three members get "0 0", "0 0"
    // and "2 -1". Without that -1 the tracks that follow would fall into this folder.
    for (std::size_t i = 0; i < group.members.size(); ++i)
      rpp_audio_track(out, plan.items[group.members[i]], colour,
                      i + 1 == group.members.size() ? "2 -1" : "0 0");
  }

  // The fallback equals the 120 written in the header, so MIDI lengths in seconds agree with the
  // project's tempo.
  const double tempo = plan.tempo ? static_cast<double>(*plan.tempo) : 120.0;
  for (const auto& midi : plan.midi)
    rpp_midi_track(out, midi, rpp_colour(plan.style, midi.group), tempo, plan.tempo_changes);
  out += ">\n";
  return out;
}

Result<void> write_rpp(const build::BuildPlan& plan, const std::filesystem::path& path) {
  const std::string text = rpp_text(plan);
  return files::write_new(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace quor_core::session
