/*
 * Loads audio clips as interleaved stereo and mixes them into one output stream. Each clip is
 * decoded up to a time limit, brought to a common rate and measured for its onset, and a stack is
 * then built that can delay the clips so that their onsets coincide. Every pull mixes the layers
 * switched on from the current position, runs the sum through a limiter whose gain carries over to
 * the next pull, and moves the position on. Seeking and pulling meet only in that atomic position.
 */
#include "quor-core/playback/layers.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/playback/feed.hpp"

namespace quor_core::layers {

// Gives the first frame in which either channel reaches about 3% of the peak (30 dB below it).
// With a peak of 0.5 the threshold is 0.0158, and a first hit at value 7 means frame 3.
std::uint64_t onset_of(const std::vector<float>& samples) noexcept {
  float peak = 0.0f;
  for (const float v : samples)
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  // An empty or silent clip stops here; a threshold of 0 would match any sample.
  if (!(peak > 0.0f)) return 0;
  const float threshold = 0.0316f * peak;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) >= threshold) return i / 2;
  return 0;
}

Result<Clip> load(const std::filesystem::path& path, std::uint32_t rate) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  // A source that states no rate, or 0, is taken to be at the output rate already and isn't
  // resampled.
  const std::uint32_t source_rate =
      opened.info.sample_rate.value_or(0) != 0 ? *opened.info.sample_rate : rate;
  // Counted in source frames, because the loop counts frames before resampling.
  const auto limit = static_cast<std::uint64_t>(static_cast<double>(source_rate) * kClipSeconds);
  std::optional<resample::Resampler> resampler;
  if (source_rate != rate) resampler.emplace(source_rate, rate, 2);

  Clip clip;
  std::vector<float> block;
  std::vector<float> stereo;
  std::uint64_t read = 0;
  while (read < limit) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    const std::size_t channels = std::max<std::size_t>(opened.source->channels(), 1);
    frames = std::min<std::size_t>(frames, block.size() / channels);
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, limit - read));
    read += frames;
    std::vector<float>& target = resampler ? stereo : clip.samples;
    if (resampler) stereo.clear();
    for (std::size_t f = 0; f < frames; ++f) {
      const float* frame = block.data() + (f * channels);
      target.push_back(playback::playable(frame[0]));
      // Mono is doubled to both sides; channels past the second are dropped.
      target.push_back(playback::playable(channels >= 2 ? frame[1] : frame[0]));
    }
    if (resampler) resampler->push(stereo, clip.samples);
  }
  // Has to come before the onset is measured, so that the onset counts frames of the finished
  // clip.
  if (resampler) resampler->produce(clip.samples, true);
  clip.onset = onset_of(clip.samples);
  clip.path = path;
  clip.rate = rate;
  return clip;
}

Stack make_stack(std::vector<LayerSpec> specs, bool align, bool repeat, float volume) {
  if (specs.size() > kMaxLayers) specs.resize(kMaxLayers);
  auto stack = std::make_shared<StackShared>();
  std::uint64_t latest = 0;
  for (const auto& s : specs) latest = std::max(latest, s.clip->onset);
  stack->layers.reserve(specs.size());
  for (auto& s : specs) {
    const float gain = std::isfinite(s.gain) ? std::clamp(s.gain, 0.0f, 4.0f) : 1.0f;
    // With onsets at frames 100 and 400 the offsets are 300 and 0, so both are heard at frame 400.
    const std::uint64_t offset = align ? latest - s.clip->onset : 0;
    // Must read the clip before the next line moves it away.
    stack->length = std::max(stack->length, offset + s.clip->frames());
    stack->layers.emplace_back(std::move(s.clip), offset, gain, s.on);
  }
  // Pulling doesn't resample, so all clips need to share the first one's rate.
  if (!stack->layers.empty()) stack->rate = stack->layers.front().clip->rate;
  stack->gain.store(playback::gain_millionths(volume));
  stack->repeat = repeat;
  return stack;
}

std::size_t StackShared::pull(float* out, std::size_t len) noexcept {
  std::fill(out, out + len, 0.0f);
  if (stopped.load(std::memory_order_acquire)) return 0;
  const std::uint64_t p0 = position.load(std::memory_order_acquire);
  if (!repeat && p0 >= length) return 0;
  // Without this the loop below would wrap forever over zero frames.
  if (repeat && length == 0) return 0;

  const std::size_t wanted = len / 2;
  std::size_t on = 0;
  for (const auto& layer : layers)
    if (layer.on.load(std::memory_order_relaxed)) ++on;
  float v = static_cast<float>(static_cast<double>(gain.load(std::memory_order_relaxed)) / 1'000'000.0);
  // Four layers at once are each halved, which keeps the loudness of unrelated sounds roughly
  // level.
  if (on >= 2) v /= std::sqrt(static_cast<float>(on));

  std::uint64_t p = p0;
  std::size_t rendered = 0;
  while (rendered < wanted) {
    if (p >= length) {
      if (!repeat) break;
      p = 0;
    }
    // A run stops at the stack's end: at frame 900 of 1,000, a request for 256 becomes 100 frames,
    // then 156 from the start if repeating.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - rendered, length - p));
    for (const auto& layer : layers) {
      if (!layer.on.load(std::memory_order_relaxed)) continue;
      // A layer that doesn't overlap this run gets begin at or past end and adds nothing.
      const std::uint64_t begin = std::max(p, layer.offset);
      const std::uint64_t end = std::min(p + n, layer.offset + layer.clip->frames());
      const float g = layer.gain * v;
      const float* src = layer.clip->samples.data();
      for (std::uint64_t t = begin; t < end; ++t) {
        const std::size_t o = 2 * (rendered + static_cast<std::size_t>(t - p));
        const std::size_t i = 2 * static_cast<std::size_t>(t - layer.offset);
        out[o] += src[i] * g;
        out[o + 1] += src[i + 1] * g;
      }
    }
    rendered += n;
    p += n;
  }

  // Soft limiter: a peak over the limit is pulled down at once and released over about 0.25 s.
  const std::size_t values = rendered * 2;
  float peak = 0.0f;
  for (std::size_t i = 0; i < values; ++i)
    if (!std::isnan(out[i])) peak = std::max(peak, std::fabs(out[i]));
  const float target = peak > kLimit ? kLimit / peak : 1.0f;
  const float prev = limiter;
  float next = target;
  if (prev <= target) {
    // After 0.25 s of output the gain has covered about 63% of the way back to the target.
    const double k = 1.0 - std::exp(-static_cast<double>(rendered) / (0.25 * static_cast<double>(rate)));
    next = std::min(target, prev + static_cast<float>((target - prev) * k));
  }
  if ((prev < 1.0f || next < 1.0f) && rendered > 0) {
    if (prev >= next) {
      for (std::size_t i = 0; i < values; ++i) out[i] *= next;
    } else {
      // The ramp climbs to next, which is at most target, so no frame goes over the limit.
      const float step = (next - prev) / static_cast<float>(rendered);
      for (std::size_t f = 0; f < rendered; ++f) {
        const float g = prev + (static_cast<float>(f + 1) * step);
        out[2 * f] *= g;
        out[(2 * f) + 1] *= g;
      }
    }
  }
  limiter = next;
  for (std::size_t i = 0; i < values; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);

  // A seek stored by a command meanwhile wins over this pull's advance.
  std::uint64_t expected = p0;
  // The position may be left equal to length: a repeating stack wraps on its next pull, any other
  // has ended.
  position.compare_exchange_strong(expected, p, std::memory_order_acq_rel);
  return rendered;
}

// Six channels and 600 values advance the position by 100 frames.
std::size_t StackShared::pull_into(float* out, std::size_t len, unsigned channels,
                                   std::vector<float>& scratch) noexcept {
  return playback::map_channels(out, len, channels, scratch,
                                [this](float* o, std::size_t n) { return pull(o, n); });
}

void StackShared::seek(double secs) noexcept {
  const double frames = std::max(std::isnan(secs) ? 0.0 : secs, 0.0) * static_cast<double>(rate);
  // Compared as doubles first, since converting a value too large for the integer is undefined.
  const std::uint64_t to =
      frames >= static_cast<double>(length) ? length : static_cast<std::uint64_t>(frames);
  position.store(to, std::memory_order_release);
}

// Nothing latches the end, so seeking back makes a finished stack play again unless it was
// stopped.
bool StackShared::playing() const noexcept {
  // A repeating stack with nothing in it has nothing to play.
  return !stopped.load(std::memory_order_acquire) &&
         (repeat ? length > 0 : position.load(std::memory_order_acquire) < length);
}

}  // namespace quor_core::layers
