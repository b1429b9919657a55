// The hook of a song: the kind of part a shortened version must keep, and the one section of it to
// use. Every letter label is scored by how loud and how led its sections are, how long and how
// often it comes, and, when the vocal recurs anywhere, how much its vocal recurs.
//
//   auto hook = arrange::choose_hook(facts.sections, facts.mean_db, facts.energy, any_vocal_rep);
#pragma once

#include <optional>
#include <span>

#include "quor-core/structure/arrange.hpp"

namespace quor_core::arrange {

// `mean_db` and `energy` hold one value per section (unrounded mean level; energy 0 to 1). None
// when no section has a one-byte label.
[[nodiscard]] std::optional<Hook> choose_hook(std::span<const Section> sections,
                                              std::span<const double> mean_db, std::span<const double> energy,
                                              bool vocal_recurs);

}  // namespace quor_core::arrange
