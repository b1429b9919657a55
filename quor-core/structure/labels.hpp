// What the sections of a song are: a letter for every kind of part ("A" for the first, "B" for the
// next new one, a repeat of "A" is "A" again), "intro" for the stretch before the music and "quiet"
// for near-silent stretches; each section's record (level, lead share, vocal repetition, groups
// playing), the energy arc, the local key of every bar and the drum fills that lead into a phrase.
//
//   auto labels = arrange::section_labels(cut.ranges, cut.first, cut.similarity, map.bar_db, cut.loudest);
//   auto parts = arrange::section_records(cut.ranges, labels, map);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/sections.hpp"

namespace quor_core::arrange {

// One label per range. `loudest` is the largest bar level; `first` the first sounding bar. Where
// `continues[i]` is set, range i carries on the part before it (only a key change parts them) and
// takes its label.
[[nodiscard]] std::vector<std::string> section_labels(std::span<const BarRange> ranges, std::size_t first,
                                                      const Similarity& s, std::span<const double> bar_db,
                                                      double loudest,
                                                      const std::vector<bool>& continues = {});

// The section records with, for the hook choice, every section's unrounded mean level and its
// energy (0 to 1, 1 for the loudest section, 0 at 12 dB below it).
struct SectionFacts {
  std::vector<Section> sections;
  std::vector<double> mean_db;
  std::vector<double> energy;
};

// Reads the map's groups, bar_db, lead_bar, vocal_rep and active (all before rounding).
[[nodiscard]] SectionFacts section_records(std::span<const BarRange> ranges,
                                           std::span<const std::string> labels, const StructureMap& map);

// The energy arc: every section's mean level rounded to 0.1 dB.
[[nodiscard]] std::vector<double> energy_arc(std::span<const double> mean_db);

// The key of every bar from the chroma of up to four bars before it and three after.
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>> bar_keys(
    const std::vector<std::vector<double>>& chroma);

// Gives every section of at least 8 bars the one key of its summed chroma.
void section_keys(std::vector<std::pair<std::uint64_t, std::string>>& keys, std::span<const BarRange> ranges,
                  const std::vector<std::vector<double>>& chroma);

// The drum fill code of every bar that leads into a phrase start (each section's start and every
// `phrase` bars after it), 0 elsewhere.
[[nodiscard]] std::vector<std::uint8_t> phrase_fills(std::span<const BarRange> ranges, std::size_t phrase,
                                                     std::span<const std::uint8_t> fill_busy);

namespace internal {

// The label of the k-th new kind of part: the character with code 65 + k, wrapping past 255; codes
// from 128 up are written as two bytes of UTF-8.
[[nodiscard]] std::string letter_label(std::size_t k);

// How alike two bar ranges are: the best mean similarity of the shorter one laid on the longer one
// at shifts 0 to min(length difference, 4); -1 when nothing compares.
[[nodiscard]] double range_similarity(const Similarity& s, BarRange a, BarRange b);

}  // namespace internal

}  // namespace quor_core::arrange
