#include "quor-core/cutdown/render/buffer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quor-core/base/platform.hpp"

namespace quor_core::cutdown::render {

void make_room(std::vector<float>& samples, std::size_t count) {
  if (samples.capacity() >= count) return;
  samples.reserve(count);
  platform::prefer_large_pages(samples.data(), samples.capacity() * sizeof(float));
}

float peak_of(std::span<const float> samples) {
  // Four running peaks side by side, so that no comparison waits on the one before; a NaN never
  // compares greater, so it is passed over.
  std::array<float, 4> peak{};
  const std::size_t n = samples.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const float a = std::fabs(samples[i + k]);
      peak[k] = a > peak[k] ? a : peak[k];
    }
  }
  for (; i < n; ++i) {
    const float a = std::fabs(samples[i]);
    peak[0] = a > peak[0] ? a : peak[0];
  }
  return std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
}

}  // namespace quor_core::cutdown::render
