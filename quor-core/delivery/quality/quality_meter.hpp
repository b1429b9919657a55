// The quality meter: one pass over a delivered file's decoded samples that gives its quality
// facts (sample peak, clipping, float overs, DC offset, stereo likeness and correlation, silence,
// loudness extremes and range, the limiting guess), its integrated loudness and true peak, and the
// stretches where it clips, goes over a true-peak or short-term ceiling, or turns out of phase.
//
//   quality::QualityMeter meter(channels, rate, is_float, limits);
//   while (...) meter.push(block);                 // interleaved floats, whole frames
//   quality::QualityReading reading = std::move(meter).finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/delivery/quality/quality.hpp"
#include "quor-core/delivery/quality/quality_facts.hpp"

namespace quor_core::delivery::quality {

// The ceilings that flag spans; an absent one flags nothing.
struct MeterLimits {
  std::optional<double> true_peak_dbtp;   // a 100 ms block above it is a true-peak over
  std::optional<double> short_term_lufs;  // a 100 ms step whose 3 s loudness is above it
  std::optional<double> min_correlation;  // a loud one-second stereo window below it
};

struct QualityReading {
  QualityFacts quality;
  std::optional<double> lufs;            // integrated, rounded to 0.1
  std::optional<double> true_peak_dbtp;  // rounded to 0.1
  std::vector<Span> spans;               // sorted by start
};

class QualityMeter {
 public:
  // `channels` and `rate` are raised to at least 1 for all arithmetic; a rate of 0 leaves the
  // meter without loudness (no loudness values, no true-peak or short-term spans).
  QualityMeter(std::size_t channels, std::uint32_t rate, bool is_float, MeterLimits limits);
  ~QualityMeter();
  QualityMeter(QualityMeter&&) noexcept;
  QualityMeter& operator=(QualityMeter&&) noexcept;

  // One decoded block of interleaved samples; a trailing partial frame is ignored.
  void push(std::span<const float> samples);

  [[nodiscard]] QualityReading finish() &&;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quor_core::delivery::quality
