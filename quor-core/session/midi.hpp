// Reads a Standard MIDI File (format 0 or 1) from its bytes: the first tempo and any changes, the notes of
// every track in beats, the first track name and the length in whole 4-beat bars. The bytes may come from
// anyone: every length is checked against the data, and damage past the header ends the affected track early
// instead of refusing the file.
//
//   QUOR_TRY(auto bytes, files::read_whole(path, files::kForeignFileCap));
//   auto file = midi::parse(bytes);   // or a one-sentence refusal ("not a MIDI file", ...)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/midi_note.hpp"

namespace quor_core::midi {

struct MidiFile {
  std::optional<double> tempo_bpm;         // the first usable Set Tempo event
  std::vector<TempoChange> tempo_changes;  // later usable Set Tempo events at another tempo, in time order
  std::vector<Note> notes;                 // by start, then key, then channel
  std::optional<std::string> name;         // the first non-blank sequence or track name, trimmed
  double length_beats = 4;                 // rounded up to a multiple of 4, at least 4
  friend bool operator==(const MidiFile&, const MidiFile&) = default;
};

// The refusals, the only conditions that fail a file.
inline constexpr std::string_view kNotMidi = "not a MIDI file";
inline constexpr std::string_view kDamagedHeader = "damaged MIDI header";
inline constexpr std::string_view kFormat2 = "MIDI format 2 (separate patterns) isn't supported";
inline constexpr std::string_view kSmpte = "MIDI timed in SMPTE frames isn't supported";
inline constexpr std::string_view kNoDivision = "MIDI header with 0 ticks per beat";
inline constexpr std::string_view kDamagedTrack = "damaged MIDI track";

// Errors: Message with one of the refusal sentences above. Does no I/O and keeps no state.
[[nodiscard]] Result<MidiFile> parse(std::span<const std::byte> data);

// Where `beat` falls in seconds when the music starts at `first_bpm` and then follows `changes`
// (in time order, as `parse` gives them).
[[nodiscard]] double seconds_at(double beat, double first_bpm, std::span<const TempoChange> changes);

// The other way: where `secs` falls in beats.
[[nodiscard]] double beats_at(double secs, double first_bpm, std::span<const TempoChange> changes);

}  // namespace quor_core::midi
