// The audio facts of one file: codec, rate, channels, sample format and length, as opening a
// sample source finds them (before any audio is decoded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor_core::model {

// How a file stores its samples.
enum class SampleFormat : std::uint8_t { Int, Float, Compressed };

struct AudioInfo {
  std::string codec;  // "24-bit PCM", "32-bit float PCM", "FLAC", "MP3", ...
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint16_t> bits_per_sample;
  std::optional<SampleFormat> sample_format;
  std::optional<std::uint64_t> frames;  // gapless: encoder delay and padding removed
  std::optional<double> duration_secs;
  std::optional<std::uint64_t> time_reference;  // broadcast-wave samples since midnight

  bool operator==(const AudioInfo&) const = default;
};

}  // namespace quor_core::model
