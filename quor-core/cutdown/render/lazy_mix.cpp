#include "quor-core/cutdown/render/lazy_mix.hpp"

#include <algorithm>
#include <utility>

#include "quor-core/cutdown/render/buffer.hpp"

namespace quor_core::cutdown::render {

LazyMix::LazyMix(std::vector<std::span<const float>> parts, std::size_t samples)
    : parts_(std::move(parts)), samples_(samples) {}

std::span<const float> LazyMix::samples() const {
  std::call_once(summed_, [this] { mix_ = internal::summed(parts_, samples_); });
  return mix_;
}

namespace internal {

// One pass over blocks that stay in the cache; every value gets the same additions in the same
// order as adding whole stems one after another.
std::vector<float> summed(std::span<const std::span<const float>> stems, std::size_t samples) {
  constexpr std::size_t kBlock = 4096;
  std::vector<float> mix;
  make_room(mix, samples);
  const std::span<const float> first = stems.empty() ? std::span<const float>() : stems.front();
  for (std::size_t at = 0; at < samples; at += kBlock) {
    const std::size_t end = std::min(at + kBlock, samples);
    const std::size_t have = std::clamp(first.size(), at, end);
    mix.insert(mix.end(), first.begin() + static_cast<std::ptrdiff_t>(at),
               first.begin() + static_cast<std::ptrdiff_t>(have));
    mix.resize(end, 0.0F);
    float* out = mix.data();
    for (std::size_t i = at; i < have; ++i) out[i] = 0.0F + out[i];
    for (const auto& stem : stems.subspan(std::min<std::size_t>(1, stems.size()))) {
      const std::size_t until = std::min(have, stem.size());
      for (std::size_t i = at; i < until; ++i) out[i] += stem[i];
    }
  }
  return mix;
}

}  // namespace internal

}  // namespace quor_core::cutdown::render
