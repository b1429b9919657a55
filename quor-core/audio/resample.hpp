// Sample-rate conversion of interleaved 32-bit float streams with a Kaiser-windowed sinc filter.
//
// A converter serves one stream: push blocks as they are decoded, collect what comes out, then
// flush once. The output depends only on the two rates and the input, never on how the input was
// cut into blocks, and adds no delay: a whole stream of n frames gives round(n x to / from) frames.
//
//   resample::Resampler rs(48000, 44100, 2);
//   std::vector<float> out;
//   while (/* blocks */) rs.push(block, out);
//   rs.produce(out, /*last=*/true);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quor_core::resample {

class Resampler {
 public:
  // A converter from `from` Hz to `to` Hz for `channels` interleaved channels; a rate or channel
  // count of 0 is taken as 1. Never fails. The filter's prototype is shared with every other
  // converter of the same rate pair.
  Resampler(std::uint32_t from, std::uint32_t to, std::uint32_t channels);

  // Takes interleaved input (a trailing partial frame is ignored) and appends to `out` every
  // output frame the input so far allows.
  void push(std::span<const float> samples, std::vector<float>& out);

  // Appends to `out` every output frame that can be made now, or, with `last`, every frame left
  // in the stream (zeros stand in for input past its end). Call once with `last` after the final
  // push.
  void produce(std::vector<float>& out, bool last);

  // The number of input frames on each side of an output instant that the filter reaches.
  [[nodiscard]] std::uint32_t half_width() const noexcept { return half_width_; }
  // The number of distinct filter phases of this rate pair.
  [[nodiscard]] std::uint64_t phase_count() const noexcept { return phases_; }

 private:
  // Computes the taps of the filter for the fraction p / to into `taps`; returns the normalising
  // factor.
  float make_taps(std::uint64_t p, float* taps) const;
  void make_frame(std::uint64_t e, std::vector<float>& out);

  std::uint32_t from_;
  std::uint32_t to_;
  std::uint32_t channels_;
  std::uint32_t half_width_;
  std::uint64_t gcd_;
  std::uint64_t phases_;
  std::shared_ptr<const std::vector<float>> table_;

  // Input frames from `base_` onward, interleaved.
  std::vector<float> input_;
  std::uint64_t base_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t next_ = 0;

  // Taps per phase, computed on first use; empty when the pair has too many phases to keep.
  std::vector<float> store_;
  std::vector<float> factors_;
  std::vector<std::uint8_t> computed_;
  std::vector<float> scratch_;
  std::vector<float> acc_;
};

namespace internal {
// How many rate pairs the shared prototype cache holds now (at most 32).
[[nodiscard]] std::size_t cached_pairs();
}  // namespace internal

}  // namespace quor_core::resample
