#include "quor-core/cutdown/render/buffer.hpp"

#include "quor-core/base/platform.hpp"

namespace quor_core::cutdown::render {

void make_room(std::vector<float>& samples, std::size_t count) {
  if (samples.capacity() >= count) return;
  samples.reserve(count);
  platform::prefer_large_pages(samples.data(), samples.capacity() * sizeof(float));
}

}  // namespace quor_core::cutdown::render
