// The true peak of each channel of a stream: the samples oversampled four times by the standard
// 48-tap polyphase interpolation filter of broadcast loudness metering, and the largest absolute
// value found, never below the largest sample. Blocks are read where they lie (interleaved, no
// copy); only the last 11 frames of each channel are kept between blocks.
//
//   true_peak::Meter meter(2, 48000);
//   meter.add(block);                       // interleaved, whole frames
//   const double linear = meter.peak();     // over all channels; 20*log10 for dBTP
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quor_core::true_peak {

// The filter's 48 taps in the standard's published form, four phases of 12, each tap an exact
// multiple of 2^-13, the first multiplying the newest input sample. Phase k gives the value
// (k + 0.5) / 4 of the way from the 7th-newest sample to the 6th-newest; phase 3 is phase 0
// reversed and phase 2 is phase 1 reversed.
inline constexpr std::array<std::array<std::int16_t, 12>, 4> kPhases13 = {{
    {14, 90, -161, 272, -487, 1125, 7964, -838, 390, -218, 122, -68},
    {-239, 240, -424, 730, -1364, 3810, 6388, -1641, 832, -477, 271, -155},
    {-155, 271, -477, 832, -1641, 6388, 3810, -1364, 730, -424, 240, -239},
    {-68, 122, -218, 390, -838, 7964, 1125, -487, 272, -161, 90, 14},
}};

// Per-channel true peak of a fixed channel count. At 192 kHz and above the samples are already
// dense enough, and the sample peak is the true peak.
class Meter {
 public:
  Meter(std::size_t channels, std::uint32_t rate);

  // Adds whole interleaved frames of `channels()` samples; a trailing partial frame is ignored.
  void add(std::span<const float> interleaved);

  [[nodiscard]] std::size_t channels() const noexcept { return channels_; }
  // The linear true peak of one channel, or over all channels; 0 before anything was added.
  [[nodiscard]] double peak(std::size_t channel) const noexcept;
  [[nodiscard]] double peak() const noexcept;
  // Forgets the peaks found so far but keeps the filter's history, so that the next peaks are
  // those of the blocks added from now on (a meter that reports block by block).
  void forget_peaks() noexcept;

 private:
  std::size_t channels_;
  bool oversample_;
  std::vector<float> history_;  // the last 11 samples of each channel, oldest first
  std::vector<float> peaks_;
};

}  // namespace quor_core::true_peak
