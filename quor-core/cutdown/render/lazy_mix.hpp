// A mix type's unedited mix, summed from its parts on first asking and then kept: a rendering
// reads it only to measure its joins against, and an edit of one stretch has none, so a run of
// such edits never sums the whole song. `MixSource` is what a rendering holds: borrowed samples
// or a lazy mix.
//
//   LazyMix mix({drums, bass}, drums.size());   // nothing summed yet
//   MixSource source(&mix);
//   std::span<const float> all = source.samples();   // summed here, once
#pragma once

#include <concepts>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace quor_core::cutdown::render {

class LazyMix {
 public:
  // Borrows `parts`' audio, which must outlive the mix.
  LazyMix(std::vector<std::span<const float>> parts, std::size_t samples);
  LazyMix(const LazyMix&) = delete;
  LazyMix& operator=(const LazyMix&) = delete;

  // The first part with the others added in turn (see `internal::summed`). Safe from any thread; a
  // second caller waits while the first sums.
  [[nodiscard]] std::span<const float> samples() const;

 private:
  std::vector<std::span<const float>> parts_;
  std::size_t samples_ = 0;
  mutable std::once_flag summed_;
  mutable std::vector<float> mix_;
};

class MixSource {
 public:
  MixSource() = default;
  // Borrowed samples, such as a vector of them.
  template <class Samples>
  requires std::convertible_to<const Samples&, std::span<const float>> MixSource(const Samples& samples)
      : borrowed_(samples) {}  // NOLINT(google-explicit-constructor)
  explicit MixSource(const LazyMix* lazy) : lazy_(lazy) {}

  [[nodiscard]] std::span<const float> samples() const { return lazy_ ? lazy_->samples() : borrowed_; }

 private:
  std::span<const float> borrowed_;
  const LazyMix* lazy_ = nullptr;
};

namespace internal {

// The first stem with the others added in turn, as adding each to silence gives it, over the
// first stem's length (a later stem adds what it has there), then silence up to `samples`.
[[nodiscard]] std::vector<float> summed(std::span<const std::span<const float>> stems, std::size_t samples);

}  // namespace internal

}  // namespace quor_core::cutdown::render
