// The audiobook measures a check takes of a chapter file when the specification's audiobook rules
// ask for them: levels, noise floor, digital silence, the quiet at head and tail, the longest
// pause (a file's "book"), and for an MP3 file its bit rates (a file's "mp3").
//
// Both are written with every key in order, an absent value as null. On reading, null is none;
// BookFacts requires "digitalSilenceSecs", "headDigital", "tailDigital" and "spans" (unlike a
// file's facts, whose "spans" may be missing), Mp3Rate every key but "tag".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::audiobook {

// Levels in dB relative to full scale, times in seconds.
struct BookFacts {
  std::optional<double> rms_db;
  std::optional<double> peak_db;
  std::optional<double> noise_floor_db;
  std::optional<double> noise_floor_at_secs;
  double digital_silence_secs = 0;  // in total
  std::optional<double> head_secs;  // before the first speech; none when no speech was found
  std::optional<double> tail_secs;  // after the last speech
  bool head_digital = false;        // the head holds digital silence
  bool tail_digital = false;
  std::optional<double> longest_pause_secs;
  std::optional<double> longest_pause_at_secs;
  std::optional<double> speech_threshold_db;
  std::vector<quality::Span> spans;
};
QUOR_JSON_RECORD(BookFacts);

// Bit rates in kbit/s.
struct Mp3Rate {
  bool constant = false;  // every audio frame has the same bit rate
  std::uint32_t kbps = 0;
  std::uint32_t min_kbps = 0;
  std::uint32_t max_kbps = 0;
  std::optional<std::string> tag;  // "Xing" or "Info" when the first frame carries one
  std::uint64_t frames = 0;
  friend bool operator==(const Mp3Rate&, const Mp3Rate&) = default;
};
QUOR_JSON_RECORD(Mp3Rate);

}  // namespace quor_core::delivery::audiobook
