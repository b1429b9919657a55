// The log-mel front end of the sound tagger: mono audio at 32,000 Hz becomes 128 mel bands every
// 10 ms (pre-emphasis, an 800-point Hann window centred in a 1,024-point FFT, triangular bands on
// the mel scale up to 15 kHz, a fixed log scaling). Built once when the tagger loads; one front
// end serves any number of threads at once.
//
//   const mel::MelFrontEnd front;
//   std::vector<float> frames = front.compute(block);   // band b of frame t at b * T + t
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "quor-core/audio/fft.hpp"

namespace quor_core::mel {

inline constexpr std::size_t kBands = 128;
inline constexpr std::size_t kFftLength = 1024;
inline constexpr std::size_t kBins = kFftLength / 2 + 1;  // 513
inline constexpr std::size_t kHop = 320;                  // 10 ms at 32 kHz
inline constexpr std::size_t kWindowLength = 800;

class MelFrontEnd {
 public:
  MelFrontEnd();

  // The number of frames `compute` gives for `samples` samples: one every 320 samples, and one
  // for an empty block.
  [[nodiscard]] static std::size_t frame_count(std::size_t samples) noexcept {
    return samples == 0 ? 1 : (samples - 1) / kHop + 1;
  }

  // 128 * T values, band-major: band b of frame t at b * T + t. Fewer than two samples give one
  // frame of zeros.
  [[nodiscard]] std::vector<float> compute(std::span<const float> samples) const;

  [[nodiscard]] const std::array<float, kFftLength>& window() const noexcept { return window_; }
  // Weight of FFT bin `bin` (0 … 512) in band `band`.
  [[nodiscard]] float weight(std::size_t band, std::size_t bin) const noexcept {
    return bank_[band * kBins + bin];
  }

 private:
  struct Range {
    std::size_t first = 0;
    std::size_t last = 0;  // one past the last bin with a weight; first == last for none
  };

  std::array<float, kFftLength> window_{};
  std::vector<float> bank_;  // kBands rows of kBins weights
  std::array<Range, kBands> ranges_{};
  std::shared_ptr<const fft::Plan> plan_;
};

}  // namespace quor_core::mel
