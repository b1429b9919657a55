// A small standard MIDI file for the tests of what carries a tempo map. Header-only; included by
// tests alone.
//
//   midi::parse(std::as_bytes(std::span(midi_fixture::kTempoChangesMidi)));
#pragma once

#include <string_view>

namespace quor_core::midi_fixture {

// One track at 96 ticks to the beat: 128 BPM, then 64, 200 and 72 BPM a beat apart, no notes.
inline constexpr std::string_view kTempoChangesMidi{
    "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x20"
    "\0\xFF\x51\x03\x07\x27\x0E"
    "\x60\xFF\x51\x03\x0E\x4E\x1C"
    "\x60\xFF\x51\x03\x04\x93\xE0"
    "\x60\xFF\x51\x03\x0C\xB7\x35\0\xFF\x2F\0",
    54};

}  // namespace quor_core::midi_fixture
