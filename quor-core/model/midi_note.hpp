// One note of a MIDI file, in beats: what the MIDI reader gives and a build plan carries to the
// session writers.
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

}  // namespace quor_core::midi
