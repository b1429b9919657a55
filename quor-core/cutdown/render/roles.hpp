// Stem roles: the parts a role name alone doesn't reveal. A keys, pads, guitar or other part that
// carries a lead line in bars where the vocal rests (muted there in the underscore), and a part
// that plays only while the vocal sings and has its spectral shape, a vocal return or double
// (left out of the instrumental and underscore). Each finding with a sentence for the user.
//
//   auto roles = render::stem_roles(map, parts, 44100);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor-core/cutdown/render/prepare.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown::render {

// Never fails; a song of fewer than 4 bars has no findings.
[[nodiscard]] arrange::Roles stem_roles(const arrange::StructureMap& song, std::span<const Part> parts,
                                        std::uint32_t rate);

// The sample-wise sum of the listed signals, as long as the first non-empty one.
[[nodiscard]] std::vector<float> mix_signals(const std::vector<std::vector<float>>& signals,
                                             std::span<const std::size_t> indices);

// The parts whose role is none of "fx", "bass", "drums" and "vocal".
[[nodiscard]] std::vector<std::size_t> melodic_stems(std::span<const Part> parts);

// Of the bars below `n` whose vocal flag is `wanted`, the share that plays; NaN when none.
[[nodiscard]] double share_playing(std::size_t n, const std::vector<bool>& vocal,
                                   const std::vector<bool>& playing, bool wanted);

}  // namespace quor_core::cutdown::render
