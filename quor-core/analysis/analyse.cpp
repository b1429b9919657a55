/*
 * Decodes an audio file block by block and derives its measurements, or just its drawing, from
 * that single read. In the full analysis each decoded block goes to the accumulators in turn, and
 * the accumulators are finished only after the source reports zero frames. The facts from the
 * header are corrected last, because the test for a cut-short file compares the declared frame
 * count with the decoded one. The drawing path repeats the same loop with the peak accumulator
 * alone and applies the same test to choose its duration.
 */
#include "quor-core/analysis/analyse.hpp"

#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "quor-core/analysis/true_peak.hpp"
#include "quor-core/audio/peaks.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::analysis {
namespace {

using model::Issue;
using model::IssueSeverity;

// Gated integrated loudness and per-channel true peak of one file, for a fixed channel count and
// rate: the loudness meter gates and integrates, our own filter finds the true peak. Once the
// loudness meter refuses anything, both stay off for the file.
class Meter {
 public:
  Meter(std::size_t channels, std::uint32_t rate)
      : channels_(channels),
        state_(ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_I)),
        peaks_(channels, rate) {}

  void add(std::span<const float> samples, std::size_t channels) {
    if (!state_) return;
    // The channel comparison comes first because the frame count divides by the stored channel
    // count: 4,096 interleaved samples in stereo are 2,048 frames. A block with another layout
    // would be split into the wrong frames.
    if (channels != channels_ || ebur128_add_frames_float(state_.get(), samples.data(),
                                                          samples.size() / channels_) != EBUR128_SUCCESS) {
      // An empty state marks the meter as off for good: later blocks return at once and `result`
      // gives none, so a reading of only part of the file is never reported.
      state_.reset();
      return;
    }
    peaks_.add(samples);
  }

  // The measurements, or none when the meter did not run to the end.
  [[nodiscard]] std::optional<model::Loudness> result() {
    if (!state_) return std::nullopt;
    model::Loudness out;
    double lufs = 0;
    // Silence has no finite gated loudness (the library gives minus infinity), so the field stays
    // empty while the result itself is still present.
    if (ebur128_loudness_global(state_.get(), &lufs) == EBUR128_SUCCESS && std::isfinite(lufs))
      out.integrated_lufs = numbers::round_half_away(lufs, 1);
    // A peak of zero has no logarithm and is left out. A linear peak of 0.5 gives 20 * log10(0.5)
    // = -6.02, stored as -6.0.
    if (const double peak = peaks_.peak(); peak > 0)
      out.true_peak_dbtp = numbers::round_half_away(20.0 * std::log10(peak), 1);
    return out;
  }

 private:
  struct Destroy {
    // The library's destroy call takes the address of the pointer and clears it; here that is the
    // local copy `s`.
    void operator()(ebur128_state* s) const noexcept { ebur128_destroy(&s); }
  };
  std::size_t channels_;
  std::unique_ptr<ebur128_state, Destroy> state_;
  true_peak::Meter peaks_;
};

// A declared rate of zero counts as unknown, which keeps it out of the meters and the divisions
// that turn frames into seconds.
std::optional<std::uint32_t> known_rate(const model::AudioInfo& info) {
  if (info.sample_rate && *info.sample_rate != 0) return *info.sample_rate;
  return std::nullopt;
}

// A compressed stream that decodes to clearly fewer frames than its container declares (FLAC's
// stream information, the Xing or LAME frame count of MP3, an MP4 track's duration, the granule
// of Ogg's last page) was cut short; so was an Ogg stream whose last page doesn't close it.
// `info` holds the facts `opened` was opened with.
bool decoded_short(const probe::Opened& opened, const model::AudioInfo& info, std::uint64_t frames_read,
                   std::uint32_t rate) {
  // Files opened with a layout are excluded because their truncation is already known from
  // `layout->truncated`; testing them here too could raise the same issue twice.
  return !opened.layout && probe::decoded_short(opened.cut_short, info.frames, frames_read, rate);
}

}  // namespace

namespace issue {

Issue truncated() {
  return {"truncated", "The file is shorter than its header says. It may be an incomplete download or copy.",
          IssueSeverity::Critical, true};
}

Issue damaged_packets(std::uint64_t count) {
  return {
      "damaged-packets",
      fmt::format("{} of the audio couldn't be decoded and {} skipped: listen for a dropout.",
                  text::count(count, "damaged part", "damaged parts"), text::by_count(count, "was", "were")),
      IssueSeverity::Warning, true};
}

Issue empty() { return {"empty", "The file contains no audio.", IssueSeverity::Warning, true}; }

}  // namespace issue

Result<FullAnalysis> analyse_full(const std::filesystem::path& path, model::Container container,
                                  const AnalyseOptions& options) {
  QUOR_TRY(auto opened, probe::open_source(path, container));
  FullAnalysis out;
  // From here on the facts live in `out.info`; `opened.info` has been moved from, so later checks
  // must be given `out.info`.
  out.info = std::move(opened.info);
  if (opened.layout && opened.layout->truncated) out.issues.push_back(issue::truncated());
  if (!options.decode) return out;

  probe::SampleSource& source = *opened.source;
  const std::optional<std::uint32_t> rate = known_rate(out.info);
  const bool float_samples = out.info.sample_format == model::SampleFormat::Float;

  hash::Blake3 hasher;
  std::vector<std::byte> scratch;
  std::optional<peaks::PeakAccumulator> peaks_acc;
  std::optional<features::FeatureAccumulator> feature_acc;
  std::optional<Meter> meter;
  bool first = true;

  std::vector<float> block;
  while (true) {
    QUOR_TRY(const std::size_t frames, source.next_block(block));
    if (frames == 0) break;
    const std::size_t channels = std::max<std::size_t>(source.channels(), 1);
    // The accumulator waits for the first block so that it takes the channel count the source
    // reports once decoding has begun.
    if (first) {
      peaks_acc.emplace(channels, float_samples);
      if (rate) peaks_acc->set_sample_rate(*rate);
    }
    peaks_acc->push(block);
    hash::update_samples(hasher, block, scratch);
    // Features and loudness both depend on time, so without a known rate they are skipped, while
    // peaks and the hash still run.
    if (rate && options.features) {
      if (!feature_acc) {
        feature_acc.emplace(features::FeatureAccumulator::with_beats(*rate, options.beat_mode));
        feature_acc->use_tagging(options.tagging);
      }
      feature_acc->push_interleaved(block, channels);
    }
    if (rate && options.loudness) {
      // The meter keeps the first block's channel count; if a later block differs, the meter
      // switches itself off.
      if (first) meter.emplace(channels, *rate);
      meter->add(block, channels);
    }
    first = false;
  }

  // With no block decoded, an accumulator is still made, so an empty file gets statistics and an
  // empty waveform rather than none.
  if (!peaks_acc) peaks_acc.emplace(source.channels(), float_samples);
  auto [waveform, stats] = std::move(*peaks_acc).finish(kOverviewPoints);
  // Copied out before `stats` is moved into the result, since the checks below need it.
  const std::uint64_t frames_read = stats.frames_read;
  out.waveform = std::move(waveform);
  out.stats = std::move(stats);
  if (feature_acc) out.features = std::move(*feature_acc).finish_with_tags(options.max_blocks).features;

  // This must run before the frame count is filled in below, as it needs the header's own count.
  // If 441,000 frames were declared at 44,100 Hz and 264,600 decoded, the duration drops from 10
  // to 6 seconds.
  if (rate && decoded_short(opened, out.info, frames_read, *rate)) {
    out.issues.push_back(issue::truncated());
    out.info.frames = frames_read;
    out.info.duration_secs = static_cast<double>(frames_read) / *rate;
  }

  // A missing or zero count in the header is replaced by what was decoded; a nonzero one that
  // passed the test above is kept, even if slightly fewer frames were read.
  if (!out.info.frames || *out.info.frames == 0) {
    out.info.frames = frames_read;
    if (rate) out.info.duration_secs = static_cast<double>(frames_read) / *rate;
  }
  if (!out.info.channels && source.channels() > 0)
    out.info.channels = static_cast<std::uint16_t>(source.channels());

  if (const std::uint64_t skipped = source.skipped_packets(); skipped > 0)
    out.issues.push_back(issue::damaged_packets(skipped));
  if (frames_read == 0)
    out.issues.push_back(issue::empty());
  else
    out.audio_hash = hash::hex_prefix(hasher.finish(), 32);

  if (meter) out.loudness = meter->result();
  return out;
}

Result<WaveformView> waveform_of(const std::filesystem::path& path, std::size_t columns) {
  QUOR_TRY(const auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  probe::SampleSource& source = *opened.source;
  const bool float_samples = opened.info.sample_format == model::SampleFormat::Float;

  std::optional<peaks::PeakAccumulator> acc;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(const std::size_t frames, source.next_block(block));
    if (frames == 0) break;
    if (!acc) acc.emplace(std::max<std::size_t>(source.channels(), 1), float_samples);
    acc->push(block);
  }
  if (!acc) acc.emplace(source.channels(), float_samples);
  // A request for 5 columns becomes 16, and one for 10,000 becomes 4,000.
  auto finished = std::move(*acc).finish(std::clamp<std::size_t>(columns, 16, 4000));

  WaveformView view;
  view.waveform = std::move(finished.waveform);
  const std::optional<std::uint32_t> rate = known_rate(opened.info);
  const std::uint64_t frames_read = finished.stats.frames_read;
  // A file cut short is drawn over the length it holds, not over the one its header promised.
  if (rate && decoded_short(opened, opened.info, frames_read, *rate)) {
    view.duration_secs = static_cast<double>(frames_read) / *rate;
  } else if (opened.info.duration_secs) {
    // The header's duration is preferred when the file isn't cut short; counting frames is the
    // fallback, and with no rate either the duration stays empty.
    view.duration_secs = opened.info.duration_secs;
  } else if (rate) {
    view.duration_secs = static_cast<double>(frames_read) / *rate;
  }
  return view;
}

}  // namespace quor_core::analysis
