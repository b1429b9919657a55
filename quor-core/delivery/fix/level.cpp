#include "quor-core/delivery/fix/level.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "quor-core/analysis/true_peak.hpp"

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/sniff.hpp"

namespace quor_core::delivery::fix {

Result<std::uint64_t> count_over_full_scale(const std::filesystem::path& path, float gain) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  std::vector<float> block;
  std::uint64_t over = 0;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    for (const float sample : block) {
      if (std::fabs(sample * gain) > 1.0f) ++over;
    }
  }
  return over;
}

namespace {

// The largest magnitude of the file's decoded samples times `gain`.
Result<float> scaled_peak(const std::filesystem::path& path, float gain) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  std::vector<float> block;
  float peak = 0;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    for (const float sample : block) peak = std::max(peak, std::fabs(sample * gain));
  }
  return peak;
}

}  // namespace

Result<std::uint64_t> count_over_full_scale_at(const std::filesystem::path& path, float gain,
                                               std::uint32_t rate) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  const std::uint32_t from = std::max<std::uint32_t>(opened.info.sample_rate.value_or(rate), 1);
  if (from == rate) return count_over_full_scale(path, gain);
  // Resampling costs far more than reading. The peaks rebuilt between samples of audio stay within
  // 6 dB of the samples' own (only a contrived signal goes further, and the conversion refuses to
  // clip in any case), so a file under half of full scale isn't resampled here.
  QUOR_TRY(const float peak, scaled_peak(path, gain));
  if (!(peak > kResampledHeadroom)) return 0;
  std::optional<resample::Resampler> resampler;
  std::vector<float> block;
  std::vector<float> out;
  std::uint64_t over = 0;
  auto count = [&](const std::vector<float>& samples) {
    for (const float sample : samples) {
      if (std::fabs(sample * gain) > 1.0f) ++over;
    }
  };
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    // Made at the first block, for the channels the decoder gives, as a conversion makes it.
    if (!resampler)
      resampler.emplace(from, rate,
                        static_cast<std::uint32_t>(std::max<std::size_t>(opened.source->channels(), 1)));
    out.clear();
    resampler->push(block, out);
    count(out);
  }
  if (resampler) {
    out.clear();
    resampler->produce(out, true);
    count(out);
  }
  return over;
}

Result<double> ceiling_true_peak(const std::filesystem::path& path, double level_dbtp) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  const std::uint32_t rate = opened.info.sample_rate.value_or(0);
  std::optional<true_peak::Meter> meter;
  std::vector<float> block;
  double finer = 0;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    if (!meter) {
      meter.emplace(std::max<std::size_t>(1, opened.source->channels()), rate);
      meter->watch(std::pow(10.0, level_dbtp / 20.0));
    }
    for (float& sample : block) {
      if (!std::isfinite(sample)) sample = 0;
    }
    meter->add(block);
    finer = std::max(finer, meter->late_finer_peak());
  }
  if (!meter) return 0.0;
  meter->finish();
  return std::max({meter->peak(), finer, meter->finer_peak(), meter->late_finer_peak()});
}

}  // namespace quor_core::delivery::fix
