// Layered audition: up to eight clips (the first 30 seconds of each file, decoded ahead into
// memory) mixed sample-locked on one time line, each layer switchable while it plays.
//
//   QUOR_TRY(auto clip, layers::load(path, 48000));
//   auto stack = layers::Stack::make({{clip, 1.0f, true}}, /*align=*/true, /*repeat=*/false, 1.0f);
//   stack->pull(out, len);                               // on the output callback
//   stack->layers[0].on.store(false);                    // heard from the next buffer
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::layers {

inline constexpr std::size_t kMaxLayers = 8;
inline constexpr double kClipSeconds = 30.0;
// Peaks of the mix are held under this share of full scale.
inline constexpr float kLimit = 0.944f;

// The first 30 seconds of a file as interleaved stereo at `rate`; immutable once made.
struct Clip {
  std::vector<float> samples;
  std::filesystem::path path;
  std::uint64_t onset = 0;  // first frame reaching 0.0316 of the clip's peak; 0 when silent
  std::uint32_t rate = 0;

  [[nodiscard]] std::uint64_t frames() const noexcept { return samples.size() / 2; }
};

// Decodes the first 30 seconds of `path` at `rate`. Errors: the opener's and decoder's, unchanged.
[[nodiscard]] Result<Clip> load(const std::filesystem::path& path, std::uint32_t rate);

// The frame of the first value reaching 0.0316 of the peak of interleaved stereo `samples`; 0 when
// every value is zero (values that are not numbers are ignored).
[[nodiscard]] std::uint64_t onset_of(const std::vector<float>& samples) noexcept;

struct Layer {
  std::shared_ptr<const Clip> clip;
  std::uint64_t offset = 0;  // frames on the time line before the clip starts
  float gain = 1.0f;         // 0 to 4
  std::atomic<bool> on{true};

  Layer(std::shared_ptr<const Clip> c, std::uint64_t o, float g, bool is_on)
      : clip(std::move(c)), offset(o), gain(g), on(is_on) {}
  Layer(Layer&& other) noexcept
      : clip(std::move(other.clip)), offset(other.offset), gain(other.gain), on(other.on.load()) {}
  Layer& operator=(Layer&&) = delete;
};

// One entry of a stack request.
struct LayerSpec {
  std::shared_ptr<const Clip> clip;
  float gain = 1.0f;
  bool on = true;
};

// The mix shared by the player and the output callback. Only the callback pulls it; commands touch
// the atomics.
struct StackShared {
  std::vector<Layer> layers;  // fixed when made; at most 8
  std::atomic<std::uint64_t> position{0};
  std::uint64_t length = 0;  // frames: the largest offset plus clip length
  std::atomic<std::uint64_t> gain{1'000'000};
  std::uint32_t rate = 48'000;
  float limiter = 1.0f;  // touched by pulls only
  bool repeat = false;
  std::atomic<bool> stopped{false};

  // Mixes the next `len / 2` frames into `out` (interleaved stereo); returns the frames rendered.
  std::size_t pull(float* out, std::size_t len) noexcept;
  // Fills the whole of `out` for a device of `channels` channels (0 counts as 1).
  std::size_t pull_into(float* out, std::size_t len, unsigned channels, std::vector<float>& scratch) noexcept;
  // Moves the position to `secs` (below 0 counts as 0), at most to the end.
  void seek(double secs) noexcept;
  // Whether it is still heard: not stopped, and repeating something or before its end.
  [[nodiscard]] bool playing() const noexcept;
};

using Stack = std::shared_ptr<StackShared>;

// Makes a stack of the first 8 entries. With `align` each layer starts so that every clip's onset
// falls on the latest onset. Gains that are not finite become 1, others are held to 0..4; the
// volume is held to 0..4 (not a number: 0).
[[nodiscard]] Stack make_stack(std::vector<LayerSpec> specs, bool align, bool repeat, float volume);

}  // namespace quor_core::layers
