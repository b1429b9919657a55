// Sample buffers of a rendering: room for a large one is asked of the system in large pages, so
// that filling an edit's stems and mixes costs far fewer page faults.
//
//   std::vector<float> work;
//   render::make_room(work, frames * 2);   // capacity for that many samples; size and values kept
//   if (render::peak_of(mix) > 1.0F) ...     // goes over full scale
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quor_core::cutdown::render {

// Gives `samples` capacity for at least `count` values (in large pages where the system has
// them); what it holds is kept.
void make_room(std::vector<float>& samples, std::size_t count);

// The largest absolute value of `samples`, NaN passed over (0 when there is none).
[[nodiscard]] float peak_of(std::span<const float> samples);

}  // namespace quor_core::cutdown::render
