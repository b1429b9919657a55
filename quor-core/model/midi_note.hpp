// One note of a MIDI file, in beats, and one change of its tempo: what the MIDI reader gives and a
// build plan carries to the session writers.
#pragma once

#include <cstdint>

namespace quor_core::midi {

struct Note {
  double start = 0;   // beats from the start of the file
  double length = 0;  // beats, always above 0
  std::uint8_t key = 0;
  std::uint8_t velocity = 1;  // 1 to 127
  std::uint8_t channel = 0;   // 0 to 15
  friend bool operator==(const Note&, const Note&) = default;
};

// A change of tempo within the music, where it takes effect.
struct TempoChange {
  double beat = 0;  // from the start of the file
  double secs = 0;  // the same place in seconds, played through the tempos before it
  double bpm = 0;
  friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

}  // namespace quor_core::midi
