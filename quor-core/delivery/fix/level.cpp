#include "quor-core/delivery/fix/level.hpp"

#include <cmath>
#include <vector>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"

namespace quor_core::delivery::fix {

Result<std::uint64_t> count_over_full_scale(const std::filesystem::path& path, float gain) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  std::vector<float> block;
  std::uint64_t over = 0;
  while (true) {
    QUOR_TRY(auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    for (const float sample : block) {
      if (std::fabs(sample * gain) > 1.0f) ++over;
    }
  }
  return over;
}

}  // namespace quor_core::delivery::fix
