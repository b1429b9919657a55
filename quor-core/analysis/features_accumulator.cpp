#include "quor-core/analysis/features_accumulator.hpp"

#include <utility>

namespace quor_core::features {

FeatureAccumulator FeatureAccumulator::with_beats(std::uint32_t sample_rate, BeatMode mode) {
  return FeatureAccumulator(sample_rate, mode);
}

void FeatureAccumulator::push_interleaved(std::span<const float> samples, std::size_t channels) {
  if (channels == 0) channels = 1;
  frames_ += samples.size() / channels;
}

Finished FeatureAccumulator::finish_with_tags(std::size_t /*max_blocks*/) && { return Finished{}; }

}  // namespace quor_core::features
