// A mix type's unedited mix, summed from its parts where it is asked for and then kept: a
// rendering reads it only to measure its joins against, a second or so around each, so a run of
// edits sums only those stretches of the song, and an edit of one stretch none. Memory for the
// whole mix is set aside but only the stretches summed are ever filled; the rest reads as
// silence. `MixSource` is what a rendering holds: borrowed samples or a lazy mix.
//
//   LazyMix mix({drums, bass}, drums.size());   // nothing summed yet
//   MixSource source(&mix);
//   auto near = source.summed_over(2 * 44100, 2 * 88200);   // that stretch summed, once
//   std::span<const float> all = source.samples();          // the rest summed here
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
  ~LazyMix();

  // The whole mix: the first part with the others added in turn (see `internal::sum_into`). Safe
  // from any thread; a second caller waits while the first sums.
  [[nodiscard]] std::span<const float> samples() const { return summed_over(0, samples_); }

  // The whole mix's samples, of which at least [from, to) (cut to the mix) are summed, as
  // `samples` would give them; samples not summed yet read as 0. Safe from any thread.
  [[nodiscard]] std::span<const float> summed_over(std::size_t from, std::size_t to) const;

 private:
  std::vector<std::span<const float>> parts_;
  std::size_t samples_ = 0;
  mutable std::mutex mutex_;
  mutable float* mix_ = nullptr;      // set aside on first asking, untouched until summed
  mutable std::vector<bool> summed_;  // per block of the mix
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
  // All the samples, with at least [from, to) ready to read.
  [[nodiscard]] std::span<const float> summed_over(std::size_t from, std::size_t to) const {
    return lazy_ ? lazy_->summed_over(from, to) : borrowed_;
  }

 private:
  std::span<const float> borrowed_;
  const LazyMix* lazy_ = nullptr;
};

namespace internal {

// Samples [from, to) of the first stem with the others added in turn, as adding each to silence
// gives it, over the first stem's length (a later stem adds what it has there), then silence;
// written into `out` (the whole mix's samples).
void sum_into(std::span<const std::span<const float>> stems, std::size_t from, std::size_t to, float* out);

}  // namespace internal

}  // namespace quor_core::cutdown::render
