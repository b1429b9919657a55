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
  // Forgets the peaks found so far (the finer ones too) but keeps the filters' history, so that
  // the next peaks are those of the blocks added from now on (a meter that reports block by block).
  void forget_peaks() noexcept;

  // The four-times filter can read a peak a little low: by a tenth of a dB or more on broadband
  // material. Deciding a ceiling needs better, so once a linear `level` is watched, the stretches
  // whose four-times values come within 2 dB of it are oversampled again, 32 times, by a long
  // windowed-sinc filter; `finer_peak` is the largest of those values (0 when no stretch came near).
  // The four-times peak is still the figure to show. Set before anything is added.
  void watch(double level);
  [[nodiscard]] double finer_peak() const noexcept;
  // A stretch is looked at once the samples after it have come, so the last stretches of a block
  // are looked at with the next one (or by `finish`): the largest of those, found by the last
  // `add` or `finish`, belongs to the block before. `finer_peak` holds the rest.
  [[nodiscard]] double late_finer_peak() const noexcept;
  // The stream has ended: the last frames' stretches, which wait for the samples after them, are
  // looked at as if silence followed.
  void finish();

 private:
  void look_finer(std::span<const float> interleaved, std::size_t channel, bool near);
  void finer_stretches(const float* x, std::size_t count, std::size_t late, std::size_t channel);

  std::size_t channels_;
  bool oversample_;
  std::vector<float> history_;  // the last 11 samples of each channel, oldest first
  std::vector<float> peaks_;
  float watched_ = 0;           // the level watched, 0 when none
  std::vector<float> tail_;     // the finer filter's last samples of each channel, oldest first
  std::vector<char> carry_;     // per channel: the last block came near the level
  std::vector<float> finer_;    // per channel
  std::vector<float> late_;     // per channel, found by the last `add` or `finish`
  std::vector<float> scratch_;  // one channel's tail and block, side by side
};

}  // namespace quor_core::true_peak
