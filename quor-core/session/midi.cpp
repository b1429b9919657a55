/*
 * Decodes the header, feeds the track chunks in file order to one shared Reader, and then turns
 * ticks into beats by dividing by the header's ticks per beat. Because the Reader lives across
 * tracks, the first tempo and name are the first in the file, and the notes of all tracks collect
 * in one list that is sorted afterwards. tempo_map gives the later tempos their beat and second,
 * and seconds_at and beats_at walk that list to convert between the two.
 */
#include "quor-core/session/midi.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::midi {
namespace {

struct Pending {
  std::uint64_t tick = 0;
  std::uint8_t velocity = 0;
};

// Kept in whole ticks until all tracks are read, so comparing on and off is exact.
struct NoteTicks {
  std::uint64_t on = 0;
  std::uint64_t off = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t channel = 0;
};

// Does no bounds check: the caller makes sure at + 3 lies inside the data.
std::uint32_t be32(std::span<const std::byte> d, std::size_t at) {
  return (std::to_integer<std::uint32_t>(d[at]) << 24) | (std::to_integer<std::uint32_t>(d[at + 1]) << 16) |
         (std::to_integer<std::uint32_t>(d[at + 2]) << 8) | std::to_integer<std::uint32_t>(d[at + 3]);
}

std::uint16_t be16(std::span<const std::byte> d, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(d[at]) << 8) |
                                    std::to_integer<unsigned>(d[at + 1]));
}

// A variable-length number of at most four bytes starting at `pos`; none when it still continues
// after four bytes or runs into the end of `d`.
std::optional<std::uint32_t> read_vlq(std::span<const std::byte> d, std::size_t& pos) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= d.size()) return std::nullopt;
    const auto b = std::to_integer<std::uint8_t>(d[pos++]);
    // Seven bits per byte, high group first: 0x83 0x60 gives 3 * 128 + 96 = 480.
    value = (value << 7) | (b & 0x7Fu);
    if ((b & 0x80u) == 0) return value;
  }
  return std::nullopt;
}

struct TempoTick {
  std::uint64_t tick = 0;
  double bpm = 0;
};

// State that outlives a track, apart from pending: track empties that before it returns true, so a
// note-on never pairs with a note-off from another track.
struct Reader {
  std::optional<double> tempo;
  std::vector<TempoTick> later_tempos;  // every usable Set Tempo after the first, with its tick
  std::optional<std::string> name;
  std::vector<NoteTicks> notes;
  std::uint64_t last_tick = 0;
  // Pending note-ons keyed by (channel, key); several of one key stack up in arrival order.
  std::unordered_map<std::uint16_t, std::deque<Pending>> pending;

  // Splits the slot again: 0x013E is channel 1, key 62. A data byte after a status byte can arrive
  // above 127, so a key of 200 is capped to 127 here.
  void complete(std::uint16_t slot, const Pending& p, std::uint64_t off) {
    notes.push_back({.on = p.tick,
                     .off = off,
                     .key = static_cast<std::uint8_t>(std::min<unsigned>(slot & 0xFFu, 127)),
                     .velocity = static_cast<std::uint8_t>(std::clamp<unsigned>(p.velocity, 1, 127)),
                     .channel = static_cast<std::uint8_t>(slot >> 8)});
  }

  // The first tempo, then every later one with where it falls.
  void set_tempo(std::span<const std::byte> data, std::uint64_t tick) {
    // Reads three bytes unchecked, so the caller passes exactly three. 0x07 0xA1 0x20 is 500000
    // microseconds per beat, which makes 120 BPM.
    const std::uint32_t us = (std::to_integer<std::uint32_t>(data[0]) << 16) |
                             (std::to_integer<std::uint32_t>(data[1]) << 8) |
                             std::to_integer<std::uint32_t>(data[2]);
    // Zero would divide to infinity; skipping it leaves tempo open for a later event.
    if (us == 0) return;
    const double bpm = 60'000'000.0 / us;
    if (!tempo) {
      tempo = bpm;
    } else {
      later_tempos.push_back({.tick = tick, .bpm = bpm});
    }
  }

  // Reads one track chunk's events; false when the file must be refused as a damaged track.
  bool track(std::span<const std::byte> chunk) {
    std::uint64_t tick = 0;
    std::optional<std::uint8_t> status;
    std::size_t pos = 0;
    bool damaged = false;
    while (true) {
      const auto delta = read_vlq(chunk, pos);
      if (!delta) break;
      // Added before looking for an event, so a lone delta at the end still lengthens the track.
      tick += *delta;
      if (pos >= chunk.size()) break;
      // Peeked at without moving pos, because under running status this byte is already the first
      // data byte.
      const auto b = std::to_integer<std::uint8_t>(chunk[pos]);
      if (b == 0xF0 || b == 0xF7) {
        ++pos;
        const auto len = read_vlq(chunk, pos);
        if (!len) break;
        // Cut to what is left, so pos can't pass the end of the chunk.
        pos += std::min<std::size_t>(*len, chunk.size() - pos);
        continue;
      }
      if (b == 0xFF) {
        ++pos;
        if (pos >= chunk.size()) break;
        const auto type = std::to_integer<std::uint8_t>(chunk[pos++]);
        const auto len = read_vlq(chunk, pos);
        if (!len) break;
        const std::size_t n = std::min<std::size_t>(*len, chunk.size() - pos);
        const auto data = chunk.subspan(pos, n);
        pos += n;
        // tick already includes this event's delta, so silence before the end of track counts
        // towards the length.
        if (type == 0x2F) break;
        if (type == 0x03 && !name && !data.empty()) {
          const std::string decoded = text::lossy_utf8(bytes::as_text(data));
          const auto trimmed = text::trim_white_space(decoded);
          if (!trimmed.empty()) name = std::string(trimmed);
        } else if (type == 0x51 && data.size() == 3) {
          set_tempo(data, tick);
        }
        continue;
      }
      if ((b & 0x80u) != 0) {
        status = b;
        ++pos;
      } else if (!status) {
        // The sole way a track refuses the file: a data byte with no status to apply it to. Other
        // damage leaves the loop and keeps the notes read so far.
        damaged = true;
        break;
      }
      const std::uint8_t s = *status;
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the rest are read
      // with two.
      const std::size_t need = (s >= 0xC0 && s <= 0xDF) ? 1 : 2;
      if (chunk.size() - pos < need) break;
      const auto d1 = std::to_integer<std::uint8_t>(chunk[pos]);
      const auto d2 = need == 2 ? std::to_integer<std::uint8_t>(chunk[pos + 1]) : std::uint8_t{0};
      pos += need;
      const auto kind = s & 0xF0u;
      const auto slot = static_cast<std::uint16_t>(((s & 0x0Fu) << 8) | d1);
      if (kind == 0x90 && d2 != 0) {
        pending[slot].push_back({.tick = tick, .velocity = d2});
      } else if (kind == 0x80 || kind == 0x90) {
        auto it = pending.find(slot);
        // A note-off, or a note-on with velocity 0, ends the oldest note pending on its channel
        // and key, and is ignored when there is none.
        if (it != pending.end() && !it->second.empty()) {
          complete(slot, it->second.front(), tick);
          it->second.pop_front();
        }
      }
    }
    if (damaged) return false;
    // Notes still held end with the track. One that began on the last tick gets no length and is
    // dropped in parse.
    for (auto& [slot, queue] : pending) {
      for (const auto& p : queue) complete(slot, p, tick);
    }
    pending.clear();
    last_tick = std::max(last_tick, tick);
    return true;
  }
};

QuorError refuse(std::string_view sentence) { return QuorError::message(std::string(sentence)); }

// The later tempos in time order (tracks of a format 1 file each keep their own), each at another
// tempo than the one before; of several at one tick the last holds.
std::vector<TempoChange> tempo_map(double first, std::vector<TempoTick> later, double tpq) {
  // Stable, so events at one tick keep the order they were read in and the last one wins below.
  std::stable_sort(later.begin(), later.end(),
                   [](const TempoTick& a, const TempoTick& b) { return a.tick < b.tick; });
  std::vector<TempoChange> changes;
  std::uint64_t last_tick = 0;
  double secs = 0;
  double bpm = first;
  for (const auto& t : later) {
    // The stretch since the previous event ran at the old tempo: 96 ticks at 96 per beat and 128
    // BPM add 0.46875 s.
    secs += static_cast<double>(t.tick - last_tick) / tpq * 60.0 / bpm;
    last_tick = t.tick;
    bpm = t.bpm;
    const double beat = static_cast<double>(t.tick) / tpq;
    if (!changes.empty() && changes.back().beat == beat) changes.pop_back();
    // Compared after the removal, against the tempo that now precedes it: from 120, a 240 and then
    // a 120 at one tick leave no change.
    const double before = changes.empty() ? first : changes.back().bpm;
    if (t.bpm != before) changes.push_back({.beat = beat, .secs = secs, .bpm = t.bpm});
  }
  return changes;
}

}  // namespace

Result<MidiFile> parse(std::span<const std::byte> data) {
  if (data.size() < 14 || std::memcmp(data.data(), "MThd", 4) != 0) return std::unexpected(refuse(kNotMidi));
  // Held in 64 bits so that adding 8 can't wrap, even where size_t has 32.
  const std::uint64_t header_len = be32(data, 4);
  if (header_len < 6 || data.size() < header_len + 8) return std::unexpected(refuse(kDamagedHeader));
  const auto format = be16(data, 8);
  if (format > 1) return std::unexpected(refuse(kFormat2));
  const auto tracks = be16(data, 10);
  const auto division = be16(data, 12);
  if (division == 0) return std::unexpected(refuse(kNoDivision));
  if ((division & 0x8000u) != 0) return std::unexpected(refuse(kSmpte));

  Reader reader;
  std::size_t pos = static_cast<std::size_t>(header_len + 8);
  for (unsigned looked = 0; looked < tracks; ++looked) {
    if (data.size() - pos < 8) break;
    const bool is_track = std::memcmp(data.data() + pos, "MTrk", 4) == 0;
    const std::uint64_t len = be32(data, pos + 4);
    pos += 8;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, data.size() - pos));
    if (is_track && !reader.track(data.subspan(pos, n))) return std::unexpected(refuse(kDamagedTrack));
    pos += n;
  }

  MidiFile file;
  file.tempo_bpm = reader.tempo;
  if (reader.tempo) file.tempo_changes = tempo_map(*reader.tempo, std::move(reader.later_tempos), division);
  file.name = std::move(reader.name);
  const double tpq = division;
  // Must run before the subtraction below, which is unsigned and would wrap for an off before its
  // on.
  std::erase_if(reader.notes, [](const NoteTicks& n) { return n.off <= n.on; });
  file.notes.reserve(reader.notes.size());
  for (const auto& n : reader.notes) {
    file.notes.push_back({.start = static_cast<double>(n.on) / tpq,
                          .length = static_cast<double>(n.off - n.on) / tpq,
                          .key = n.key,
                          .velocity = n.velocity,
                          .channel = n.channel});
  }
  // Stable, so notes equal in start, key and channel stay in the order they were completed.
  std::stable_sort(file.notes.begin(), file.notes.end(), [](const Note& a, const Note& b) {
    const auto c = std::strong_order(a.start, b.start);
    if (c != 0) return c < 0;
    if (a.key != b.key) return a.key < b.key;
    return a.channel < b.channel;
  });
  // The last tick can lie after the last note. 17 beats round up to 20, and a file without events
  // gets 4.
  double length = static_cast<double>(reader.last_tick) / tpq;
  for (const auto& n : file.notes) length = std::max(length, n.start + n.length);
  file.length_beats = std::max(4.0, std::ceil(length / 4.0) * 4.0);
  return file;
}

// Finds the last change at or before the beat and counts on from there at its tempo. From 120 BPM
// with 240 at beat 4, second 2, beat 6 is 2 + 2 * 60 / 240 = 2.5.
double seconds_at(double beat, double first_bpm, std::span<const TempoChange> changes) {
  double from_beat = 0;
  double from_secs = 0;
  double bpm = first_bpm;
  for (const auto& c : changes) {
    if (c.beat > beat) break;
    from_beat = c.beat;
    from_secs = c.secs;
    bpm = c.bpm;
  }
  return from_secs + (beat - from_beat) * 60.0 / bpm;
}

// The same walk, picked by seconds: in the example above, 2.5 gives 4 + 0.5 * 240 / 60 = 6 beats.
double beats_at(double secs, double first_bpm, std::span<const TempoChange> changes) {
  double from_beat = 0;
  double from_secs = 0;
  double bpm = first_bpm;
  for (const auto& c : changes) {
    if (c.secs > secs) break;
    from_beat = c.beat;
    from_secs = c.secs;
    bpm = c.bpm;
  }
  return from_beat + (secs - from_secs) * bpm / 60.0;
}

}  // namespace quor_core::midi
