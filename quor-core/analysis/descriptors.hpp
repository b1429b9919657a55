// The per-file analyser and the sound descriptors it gives: one streaming pass over a file's
// samples at its own rate (no resampling) that keeps long spectral frames (energy, nine
// B-weighted octave bands, flatness, a YIN pitch and its clarity), a 10 ms level envelope, an
// onset-strength list from short frames, the stereo width sums and the loudest ten-second blocks;
// finishing condenses them into one `Descriptors` record for the classifier, the sound profile's
// width and the sound tagger.
//
//   analysis::Analyser analyser(44100);
//   analyser.push_interleaved(block, 2);             // every block of the file, in order
//   analysis::Descriptors d = std::move(analyser).finish();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quor-core/audio/fft.hpp"

namespace quor_core::analysis {

// One loud block of a file: its RMS and its mono samples at the file's rate.
struct LoudBlock {
  float rms = 0;
  std::vector<float> samples;
};

// Keeps the three loudest blocks of a fixed length while a mono signal streams through.
class LoudBlocks {
 public:
  explicit LoudBlocks(std::size_t block_length) : length_(block_length == 0 ? 1 : block_length) {}

  void push(float x) {
    if (current_.empty()) current_.reserve(length_);
    current_.push_back(x);
    const float squared = x * x;
    sum_ += static_cast<double>(squared);
    if (current_.size() >= length_) flush();
  }

  // The same for a run of samples.
  void push(std::span<const float> xs);

  // Closes the block in progress (nothing when it is empty).
  void flush();

  // The held blocks no more than 12 dB (an RMS factor of 0.25) below the loudest, in held order.
  // A last block of at least a quarter of the length is closed first, and so is any last block
  // when nothing is held yet. Silence gives none.
  [[nodiscard]] std::vector<LoudBlock> finish() &&;

 private:
  struct Held {
    double rms = 0;
    std::vector<float> samples;
  };
  std::size_t length_;
  std::vector<float> current_;
  double sum_ = 0;
  std::vector<Held> held_;
};

// One long frame of the analyser.
struct Frame {
  float energy = 0;              // Σ|X_k|² over bins 0 … N/2, unweighted
  std::array<float, 9> bands{};  // B-weighted energy of the octave bands 30 Hz … 16 kHz
  float flatness = 0;            // spectral flatness of 60 Hz … 10 kHz
  float clarity = 0;             // 1 − the normalised difference at the chosen lag
  float pitch_hz = 0;            // 0 for a silent frame
};

// What the analyser derives from the sample rate (0 counts as 1).
struct Settings {
  std::uint32_t rate = 1;
  std::size_t long_length = 1024;  // N
  std::size_t short_length = 256;  // M
  std::size_t step = 1;            // H, the level step (10 ms)
  std::size_t lag_min = 2;         // shortest pitch lag (1 kHz)
  std::size_t lag_max = 2;         // longest pitch lag (38 Hz)
  std::size_t flat_low = 1;        // lowest flatness bin (60 Hz)
  std::size_t flat_high = 1;       // highest flatness bin (10 kHz)
  std::size_t block_length = 10;   // loud blocks: 10 s
  [[nodiscard]] static Settings for_rate(std::uint32_t sample_rate);
  // Where short frame j's onset value goes: the level step that holds its centre.
  [[nodiscard]] std::size_t onset_shift() const noexcept { return short_length / (2 * step); }
};

inline constexpr std::size_t kMaxFrames = 6000;
inline constexpr std::size_t kMaxLevels = 60000;

// The descriptors of one file. Every quantity that cannot be measured is 0.
struct Descriptors {
  std::uint64_t transients = 0;
  std::array<float, 9> band_shares{};  // mean share of each octave band in the loud frames
  float flatness = 0;                  // median flatness of the active frames
  float voiced = 0;                    // share of active frames with clarity above 0.75
  float pitch_median = 0;              // MIDI note number
  float pitch_range = 0;               // 90th − 10th percentile, semitones
  float pitch_glide = 0;
  float pitch_steady = 0;
  float pitch_jump = 0;
  float transient_rate = 0;      // per second of the active span
  float punch_db = 0;            // median punch of the transients, at most 40
  float entries_per_minute = 0;  // starts after at least 250 ms of quiet
  float active = 0;              // share of active 10 ms steps
  float dynamics_db = 0;         // 97th − 50th percentile of active levels
  float transient_pitch_spread = 0;
  float transient_timbre_spread = 0;
  float width = 0;  // side over mid energy, at most 1
  std::vector<LoudBlock> loud_blocks;
};

// Everything an analyser gathered, before it is condensed.
struct Measurements {
  Settings settings;
  std::vector<Frame> frames;
  std::vector<float> levels;  // 10 ms mean squares (with a 1e-10 floor)
  std::vector<float> onsets;  // onset strength on the levels' time base
  double mid = 0;
  double side = 0;
};

// Condenses measurements and the loud blocks into descriptors.
[[nodiscard]] Descriptors describe(const Measurements& m, std::vector<LoudBlock> loud_blocks);

// The per-file analyser; one per file, fed by one thread, consumed by `finish`.
class Analyser {
 public:
  explicit Analyser(std::uint32_t sample_rate);

  // Feeds ⌊size/channels⌋ whole interleaved frames (channels 0 counts as 1); a trailing partial
  // frame is ignored and not carried over. Non-finite samples count as 0.
  void push_interleaved(std::span<const float> samples, std::size_t channels);

  [[nodiscard]] Descriptors finish() &&;

  [[nodiscard]] const Measurements& measurements() const noexcept { return m_; }

 private:
  void push_mono(std::span<const float> xs);
  void short_frame();
  void long_frame();

  Measurements m_;
  LoudBlocks loud_;
  std::vector<float> mono_;  // the block in progress, mixed down
  std::shared_ptr<const fft::Plan> double_plan_;
  std::shared_ptr<const fft::Plan> double_inverse_;
  std::shared_ptr<const fft::Plan> short_plan_;
  std::vector<float> long_window_;
  std::vector<float> short_window_;
  std::vector<float> window_correlation_;  // rw
  std::vector<float> weights_;             // B weighting, squared, per bin 0 … N/2
  std::vector<std::int8_t> band_of_bin_;   // −1 for no band
  std::vector<float> long_ring_;
  std::uint64_t long_total_ = 0;
  std::size_t long_at_ = 0;  // next write position in the long ring
  std::uint64_t since_frame_ = 0;
  fft::Buffer double_buffer_;
  std::vector<float> correlation_;  // ra
  std::vector<float> difference_;   // d′ by lag
  std::vector<float> short_ring_;
  std::size_t short_at_ = 0;   // next write position in the short ring
  std::size_t short_due_ = 0;  // samples until the next short frame
  std::size_t short_frames_ = 0;
  fft::Buffer short_buffer_;
  std::vector<float> previous_;
  std::vector<float> current_;
  bool have_previous_ = false;
  double level_sum_ = 0;
  std::size_t level_count_ = 0;
};

}  // namespace quor_core::analysis
