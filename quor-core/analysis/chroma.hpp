// The pitch profile of a file for key finding. Fed the mono signal one sample at a time while the
// file is decoded; long windows (about 0.35 s, half-window hop), only the harmonic (steady) part
// of each spectrum, interpolated peaks credited to their own pitch and to the pitches they could
// be the 2nd to 5th harmonic of, on a grid of tenths of a semitone from A1 (MIDI 33) upwards.
//
//   chroma::ChromaAccumulator acc(44100);
//   for (float s : mono) acc.push(s);
//   const chroma::Reading reading = std::move(acc).finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "quor-core/audio/fft.hpp"

namespace quor_core::chroma {

inline constexpr std::size_t kGrid = 660;  // bin j is MIDI 33 + j/10
using Salience = std::array<double, kGrid>;

struct Reading {
  Salience salience{};
  std::vector<Salience> blocks;      // about 8 s each, in time order
  std::array<double, 120> chroma{};  // index i: pitch class i / 10 (C = 0) plus (i % 10) tenths

  // The file's tuning in tenths of a semitone (−5 … 5): the circular mean of the sub-semitone
  // position. Positive means above equal temperament at A = 440 Hz.
  [[nodiscard]] double tuning_offset() const;
  // The register-band profile of `salience` at that tuning, in single precision.
  [[nodiscard]] std::vector<float> bands() const;
};

// The pitch-class profile of each register band of `salience` (12 values per band, C to B, bands
// from low to high), normalised over all bands together; all zeros when there is no salience.
[[nodiscard]] std::vector<double> bands(std::span<const double> salience, double offset);

class ChromaAccumulator {
 public:
  explicit ChromaAccumulator(std::uint32_t sample_rate);
  ChromaAccumulator(ChromaAccumulator&&) noexcept = default;
  ChromaAccumulator& operator=(ChromaAccumulator&&) noexcept = default;

  void push(float sample);
  [[nodiscard]] Reading finish() &&;

  [[nodiscard]] std::size_t frame_length() const noexcept { return n_; }
  [[nodiscard]] std::size_t band_low() const noexcept { return band_low_; }
  [[nodiscard]] std::size_t band_high() const noexcept { return band_high_; }
  [[nodiscard]] std::size_t block_length() const noexcept { return block_length_; }
  [[nodiscard]] std::size_t frame_limit() const noexcept { return frame_limit_; }

 private:
  void take_frame();
  void process_frame(std::size_t t);

  float rate_;
  float bin_width_;
  std::size_t n_;
  std::size_t hop_;
  std::size_t band_low_;
  std::size_t band_high_;
  std::size_t peak_low_;  // first and last FFT bin a peak may sit on
  std::size_t peak_high_;
  std::size_t block_length_;
  std::size_t frame_limit_;
  std::vector<float> ring_;
  std::uint64_t total_ = 0;
  std::size_t at_ = 0;  // next write position in the ring
  std::uint64_t since_frame_ = 0;
  std::vector<float> window_;
  std::shared_ptr<const fft::Plan> plan_;
  fft::Buffer buffer_;
  std::deque<std::vector<float>> queue_;
  std::size_t queue_front_ = 0;
  std::size_t frames_computed_ = 0;
  std::size_t frames_processed_ = 0;
  std::unique_ptr<Reading> reading_;  // salience and finished blocks, kept off the stack
  Salience block_{};
  std::size_t frames_in_block_ = 0;
  std::vector<float> scratch_;
  std::vector<float> harmonic_;
};

}  // namespace quor_core::chroma
