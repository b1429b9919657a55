#include "quor-core/playback/feed.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/sniff.hpp"

namespace quor_core::playback {

std::uint64_t gain_millionths(float gain) noexcept {
  if (std::isnan(gain)) return 0;
  const double clamped = std::clamp(static_cast<double>(gain), 0.0, 4.0);
  return static_cast<std::uint64_t>(clamped * 1'000'000.0);
}

namespace internal {
void name_thread(const char* name) noexcept { ::pthread_setname_np(::pthread_self(), name); }
}  // namespace internal

namespace {

// Appends `values` to the buffer as room allows, waiting for the consumer while it is full.
// Returns without error when `stop` is set.
Result<void> push(Shared& shared, const float* values, std::size_t count) {
  std::size_t written = 0;
  while (written < count) {
    if (shared.stop.load(std::memory_order_acquire)) return {};
    std::unique_lock held(shared.lock);
    if (shared.broken) return std::unexpected(QuorError::internal("player buffer poisoned"));
    if (shared.buffer.size() >= kBufferValues) {
      shared.ready.wait_for(held, std::chrono::milliseconds(50));
      if (shared.broken) return std::unexpected(QuorError::internal("player buffer poisoned"));
      continue;
    }
    const std::size_t n = std::min(kBufferValues - shared.buffer.size(), count - written);
    shared.buffer.insert(shared.buffer.end(), values + written, values + written + n);
    written += n;
  }
  return {};
}

struct Opened {
  probe::Opened source;
  std::uint32_t rate = 0;
};

Result<Opened> open(const std::filesystem::path& path) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  const std::uint32_t rate = opened.info.sample_rate.value_or(0);
  return Opened{std::move(opened), rate};
}

// The most output frames one slice of a block is resampled into before it is handed on.
constexpr std::uint64_t kSliceFrames = 8192;

// `Empty`: the end of the file came before any frame, so a repeat would only spin on it.
enum class PassEnd : std::uint8_t { EndOfFile, Empty, Stopped };

// One pass over the file from `source`, dropping the first `skip` frames; `seen` counts the
// source's frames, dropped ones included.
Result<PassEnd> pass(Shared& shared, probe::SampleSource& source, std::uint32_t source_rate,
                     std::uint64_t skip, std::uint64_t& seen) {
  std::optional<resample::Resampler> resampler;
  if (source_rate != shared.rate) resampler.emplace(source_rate, shared.rate, 2);
  std::vector<float> block;
  std::vector<float> stereo;
  std::vector<float> out;
  // What the source can pass without reading is passed; the rest is read and dropped below.
  const std::uint64_t passed = source.pass_over(skip);
  skip -= passed;
  seen = passed;
  bool any = passed != 0;
  while (true) {
    if (shared.stop.load(std::memory_order_acquire)) return PassEnd::Stopped;
    QUOR_TRY(auto frames, source.next_block(block));
    if (frames == 0) {
      if (resampler) {
        out.clear();
        resampler->produce(out, true);
        QUOR_TRY_VOID(push(shared, out.data(), out.size()));
      }
      if (shared.stop.load(std::memory_order_acquire)) return PassEnd::Stopped;
      return any ? PassEnd::EndOfFile : PassEnd::Empty;
    }
    any = true;
    const std::size_t channels = std::max<std::size_t>(source.channels(), 1);
    frames = std::min(frames, block.size() / channels);
    seen += frames;
    std::size_t first = 0;
    if (skip != 0) {
      const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, frames));
      skip -= dropped;
      first = dropped;
      if (first == frames) continue;
    }
    stereo.clear();
    stereo.reserve((frames - first) * 2);
    for (std::size_t f = first; f < frames; ++f) {
      const float* frame = block.data() + (f * channels);
      stereo.push_back(playable(frame[0]));
      stereo.push_back(playable(channels >= 2 ? frame[1] : frame[0]));
    }
    if (!resampler) {
      QUOR_TRY_VOID(push(shared, stereo.data(), stereo.size()));
      continue;
    }
    // A file whose rate is far below the output's turns one block into millions of frames: the
    // block goes through in slices of about kSliceFrames output frames, so memory stays small and
    // a stop is seen between slices.
    const std::size_t step = 2 * std::max<std::uint64_t>(1, (kSliceFrames * std::uint64_t{source_rate}) /
                                                                std::max(shared.rate, 1u));
    for (std::size_t at = 0; at < stereo.size(); at += step) {
      if (shared.stop.load(std::memory_order_acquire)) return PassEnd::Stopped;
      out.clear();
      resampler->push(std::span<const float>(stereo).subspan(at, std::min(step, stereo.size() - at)), out);
      QUOR_TRY_VOID(push(shared, out.data(), out.size()));
    }
  }
}

void feeder(std::shared_ptr<Shared> shared, std::filesystem::path path, probe::Opened first,
            std::uint32_t source_rate, double start, bool repeat) {
  internal::name_thread("zelv-player");
  Shared& s = *shared;
  const double skip_frames = start * static_cast<double>(source_rate);
  std::uint64_t skip = skip_frames >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(skip_frames);
  probe::Opened opened = std::move(first);
  try {
    while (true) {
      std::uint64_t seen = 0;
      auto ended = pass(s, *opened.source, source_rate, skip, seen);
      skip = 0;
      if (s.stop.load(std::memory_order_acquire)) break;
      if (ended && *ended == PassEnd::EndOfFile && source_rate != 0)
        s.read_length.store(static_cast<double>(seen) / source_rate, std::memory_order_relaxed);
      if (!ended) {
        std::lock_guard held(s.lock);
        if (!s.broken) {
          s.error = ended.error().display();
          s.done = true;
        }
        return;
      }
      if (*ended != PassEnd::EndOfFile || !repeat) break;
      auto again = open(path);
      if (!again) break;  // a repeat that can't reopen the file ends quietly
      // A file replaced while it played may be at another rate; its own rate keeps its pitch.
      source_rate = again->rate != 0 ? again->rate : s.rate;
      opened = std::move(again->source);
    }
  } catch (...) {
    // A failure inside decoding leaves the shared state as it was; the status then reports the end.
    std::lock_guard held(s.lock);
    s.broken = true;
    return;
  }
  std::lock_guard held(s.lock);
  if (!s.broken) s.done = true;
}

}  // namespace

std::size_t Tap::pull(float* out, std::size_t len) noexcept {
  std::size_t frames = 0;
  if (shared_) {
    Shared& s = *shared_;
    const auto g =
        static_cast<float>(static_cast<double>(s.gain.load(std::memory_order_relaxed)) / 1'000'000.0);
    std::unique_lock held(s.lock, std::try_to_lock);
    if (held.owns_lock() && !s.broken) {
      const std::size_t n = std::min(len, s.buffer.size()) & ~static_cast<std::size_t>(1);
      for (std::size_t i = 0; i < n; ++i) out[i] = s.buffer[i] * g;
      s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(n));
      frames = n / 2;
    }
    if (held.owns_lock()) held.unlock();
    if (frames != 0) {
      s.played.fetch_add(frames, std::memory_order_relaxed);
      s.ready.notify_one();
    }
  }
  for (std::size_t i = frames * 2; i < len; ++i) out[i] = 0.0f;
  return frames;
}

std::size_t Tap::pull_into(float* out, std::size_t len, unsigned channels,
                           std::vector<float>& scratch) noexcept {
  return map_channels(out, len, channels, scratch, [this](float* o, std::size_t n) { return pull(o, n); });
}

Result<Feed> Feed::start(const std::filesystem::path& path, std::uint32_t rate, bool repeat, double start,
                         float gain) {
  QUOR_TRY(auto opened, open(path));
  const std::uint32_t source_rate = opened.rate != 0 ? opened.rate : rate;
  auto shared = std::make_shared<Shared>();
  shared->buffer.reserve(2 * kBufferValues);
  shared->gain.store(gain_millionths(gain));
  shared->rate = rate;

  Feed feed;
  feed.duration_ = opened.source.info.duration_secs;
  feed.path_ = path;
  feed.shared_ = shared;
  // Below 0, or not a number, is the file's start.
  const double from = std::isnan(start) ? 0.0 : std::max(start, 0.0);
  feed.start_ = from;
  feed.repeat_ = repeat;
  try {
    feed.thread_ = std::thread(feeder, shared, path, std::move(opened.source), source_rate, from, repeat);
  } catch (const std::system_error& e) {
    return std::unexpected(QuorError::internal(e.what()));
  }
  return feed;
}

Feed& Feed::operator=(Feed&& other) noexcept {
  if (this != &other) {
    stop();
    duration_ = std::move(other.duration_);
    path_ = std::move(other.path_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    start_ = other.start_;
    repeat_ = other.repeat_;
  }
  return *this;
}

Feed::~Feed() { stop(); }

void Feed::stop() noexcept {
  if (!shared_) return;
  shared_->stop.store(true, std::memory_order_release);
  {
    // Taking the lock orders the flag before the feeder's next wait, so the broadcast is not lost.
    std::lock_guard held(shared_->lock);
  }
  shared_->ready.notify_all();
  if (thread_.joinable()) thread_.join();
}

FeedStatus Feed::status() const {
  FeedStatus out;
  out.duration = duration_;
  out.path = path_;
  if (!shared_) return out;
  Shared& s = *shared_;
  const double played = static_cast<double>(s.played.load(std::memory_order_relaxed));
  double position = (played / static_cast<double>(s.rate == 0 ? 1 : s.rate)) + start_;
  // Once the file has been read to its end, the length read is the one reported and the one its
  // position keeps to: a file cut short holds less than its header says.
  const double read = s.read_length.load(std::memory_order_relaxed);
  const std::optional<double> length = read > 0 ? std::optional<double>(read) : duration_;
  out.duration = length;
  // A start past the end, or a file that runs out, never reports a point beyond its length.
  if (length && repeat_ && *length > 0) {
    // A repeat started past the end skips the whole first pass and is heard from the file's start.
    const double from = std::min(start_, *length);
    position = std::fmod((played / static_cast<double>(s.rate == 0 ? 1 : s.rate)) + from, *length);
  } else if (length && *length >= 0) {
    position = std::min(position, *length);
  }
  out.position = position;
  std::lock_guard held(s.lock);
  if (!s.broken) {
    out.error = s.error;
    out.playing = !(s.done && s.buffer.empty()) && !s.stop.load(std::memory_order_acquire);
  }
  return out;
}

}  // namespace quor_core::playback
