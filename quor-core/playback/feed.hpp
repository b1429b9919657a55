// Playing one audio file: a feeder thread decodes it into a small buffer of interleaved stereo
// 32-bit float at the output rate, and the output callback drains that buffer through a tap without
// ever waiting for the feeder.
//
//   QUOR_TRY(auto feed, playback::Feed::start(path, 48000, /*repeat=*/false, /*start=*/0.0, 1.0f));
//   playback::Tap tap = feed.tap();            // handed to the output callback
//   tap.pull(out, len);                        // on the callback: never blocks
//   feed.status().position;                    // seconds heard so far, from the start offset
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::playback {

// The most values (not frames) the buffer holds: 12,000 stereo frames.
inline constexpr std::size_t kBufferValues = 24'000;

// A decoded sample as it may reach a device: NaN and infinite samples (a damaged float file) are
// silence, since a device can't play them and a resampler would spread them over their neighbours.
[[nodiscard]] inline float playable(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// A linear gain (0 to 4; not a number counts as 0) as the millionths the callback reads.
[[nodiscard]] std::uint64_t gain_millionths(float gain) noexcept;

// Fills `out` (`len` values, whole frames of `channels`, 0 counting as 1) from a stereo renderer:
// two channels are rendered in place; one channel hears (left + right) / 2; three or more hear
// left, right, then zeros. `scratch` is the caller's, reused between calls. Returns the frames
// the renderer reported.
template <class Render>
std::size_t map_channels(float* out, std::size_t len, unsigned channels, std::vector<float>& scratch,
                         Render&& render) {
  if (channels == 0) channels = 1;
  if (channels == 2) return render(out, len);
  const std::size_t frames = len / channels;
  scratch.assign(frames * 2, 0.0f);
  const std::size_t taken = render(scratch.data(), scratch.size());
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = out + (i * channels);
    const float left = scratch[2 * i];
    const float right = scratch[(2 * i) + 1];
    if (channels == 1) {
      frame[0] = (left + right) * 0.5f;
    } else {
      frame[0] = left;
      frame[1] = right;
      for (unsigned c = 2; c < channels; ++c) frame[c] = 0.0f;
    }
  }
  for (std::size_t i = frames * channels; i < len; ++i) out[i] = 0.0f;
  return taken;
}

// What a feed, its taps and its feeder thread share.
struct Shared {
  std::mutex lock;
  std::condition_variable ready;               // signalled after a pull took samples, broadcast by stop
  std::vector<float> buffer;                   // behind `lock`: stereo at the output rate, oldest first
  std::optional<std::string> error;            // behind `lock`: why decoding ended early
  bool done = false;                           // behind `lock`: the feeder has finished
  bool broken = false;                         // behind `lock`: a holder failed; nothing more is stored
  std::atomic<std::uint64_t> gain{1'000'000};  // linear gain in millionths, 0 to 4,000,000
  std::atomic<std::uint64_t> played{0};        // frames handed to the output
  std::uint32_t rate = 0;                      // output rate, fixed at start
  // The file's length in seconds as a pass read it to its end; 0 until one has. A damaged file, or
  // one whose header can't tell, holds more or less than it states.
  std::atomic<double> read_length{0.0};
  std::atomic<bool> stop{false};
};

// The consumer end of a feed: what the output callback holds.
class Tap {
 public:
  Tap() = default;
  explicit Tap(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Fills `len` interleaved stereo values; returns the frames taken from the buffer. Values past
  // them are zero. Never waits: a lock held elsewhere gives silence for this call.
  std::size_t pull(float* out, std::size_t len) noexcept;
  // Fills the whole of `out` for a device of `channels` channels (0 counts as 1).
  std::size_t pull_into(float* out, std::size_t len, unsigned channels, std::vector<float>& scratch) noexcept;

  [[nodiscard]] const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

struct FeedStatus {
  std::optional<double> duration;
  std::filesystem::path path;
  std::optional<std::string> error;
  double position = 0;
  bool playing = false;
};

class Feed {
 public:
  // Opens `path` and starts its feeder thread "zelv-player". `start` is in seconds (below 0 counts
  // as 0) and applies to the first pass only; with `repeat` the file plays again and again.
  // Errors: the opener's, unchanged; Internal when the thread can't be made.
  [[nodiscard]] static Result<Feed> start(const std::filesystem::path& path, std::uint32_t rate, bool repeat,
                                          double start, float gain);

  Feed(Feed&& other) noexcept = default;
  Feed& operator=(Feed&& other) noexcept;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  // A dropped feed stops first, so a replaced feed never keeps decoding.
  ~Feed();

  // Tells the feeder to stop and waits for it; a second call does nothing more.
  void stop() noexcept;
  [[nodiscard]] FeedStatus status() const;
  [[nodiscard]] Tap tap() const { return Tap(shared_); }
  [[nodiscard]] const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }

 private:
  Feed() = default;

  std::optional<double> duration_;
  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  double start_ = 0;
  bool repeat_ = false;
};

namespace internal {
// Names the calling thread (at most 15 bytes are kept).
void name_thread(const char* name) noexcept;
}  // namespace internal

}  // namespace quor_core::playback
