/*
 * Builds a song's structure map by running its stages in a fixed order over one shared outline.
 * The part levels are measured first, the colour stage then works on the map inside the outline,
 * and finish_map completes that same map in place. Later stages read what earlier ones left there,
 * so moving a call changes or breaks the ones after it. A failure to load the stems or build the
 * outline returns before any of this runs.
 */
#include "quor-core/structure/structure.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/structure/bar_colour.hpp"
#include "quor-core/structure/hook.hpp"
#include "quor-core/structure/labels.hpp"
#include "quor-core/structure/sections.hpp"
#include "quor-core/structure/song_files.hpp"
#include "quor-core/structure/vocal_rep.hpp"

namespace quor_core::arrange {
namespace {

// Half-way values go to the even neighbour: with scale 100, -6.125 becomes -612.5, then -612, then
// -6.12, while -6.375 becomes -6.38.
void round_all(std::vector<double>& values, double scale) {
  for (double& v : values) v = numbers::round_half_even(v * scale) / scale;
}

std::string file_text(const std::filesystem::path& path) {
  return text::lossy_utf8(path.filename().native());
}

}  // namespace

namespace internal {

void finish_map(Outline& outline, const TrackAudio& track, const PartLevels& parts) {
  StructureMap& map = outline.map;
  // The list holds bar edges, one more than there are bars; the empty check keeps the subtraction
  // from wrapping.
  const std::size_t n = map.bars.empty() ? 0 : map.bars.size() - 1;

  map.bar_key = bar_keys(map.chroma);
  auto cut = find_sections(map.chroma, map.timbre, map.active, map.bar_db);
  // Without a held key, the key already in the map stands.
  if (cut.held_key) map.key = internal::key_text(*cut.held_key);
  map.intro_bar = cut.first;
  map.phrase = cut.phrase;
  const auto labels = section_labels(cut.ranges, cut.first,
                                     cut.label_similarity.empty() ? cut.similarity : cut.label_similarity,
                                     map.bar_db, cut.loudest, cut.continues);
  map.vocal_rep = vocal_repetition(map.bars, outline.levels.size(), track.stems, parts);
  auto facts = section_records(cut.ranges, labels, map);
  const bool recurs = std::ranges::any_of(map.vocal_rep, [](std::uint32_t v) { return v != 0; });
  // This reads the sections, so it must come before they are moved into the map.
  map.hook = choose_hook(facts.sections, facts.mean_db, facts.energy, recurs);
  section_keys(map.bar_key, cut.ranges, map.chroma);
  map.arc = energy_arc(facts.mean_db);
  map.sections = std::move(facts.sections);
  map.ending = ending_of(ending_input(outline, parts, cut.first));
  map.fill = phrase_fills(cut.ranges, cut.phrase, map.fill_busy);

  // Flattened row by row: bars i and j meet at i * n + j, so with 16 bars the pair (2, 3) is at
  // 35.
  map.similarity.clear();
  map.similarity.reserve(n * n);
  for (const auto& row : cut.similarity) {
    for (double v : row) map.similarity.push_back(static_cast<float>(v));
  }

  map.id = track.song;
  map.stems.clear();
  for (const auto& stem : track.stems) {
    map.stems.push_back(
        StemInfo{.name = stem.name, .group = std::string(stem.group), .file = file_text(stem.path)});
  }
  // Rounding comes last because the stages above read these lists at full precision.
  round_all(map.bar_db, 100.0);
  round_all(map.lead_bar, 100.0);
  for (auto& row : map.chroma) round_all(row, 1000.0);
  for (auto& row : map.timbre) round_all(row, 1000.0);
}

EndingInput ending_input(const Outline& outline, const PartLevels& parts, std::size_t first) {
  const StructureMap& map = outline.map;
  return EndingInput{.levels = outline.levels,
                     .peak_db = outline.peak_db,
                     .duration = map.duration,
                     .music_end = map.music.second,
                     .bars = map.bars,
                     .bar_db = map.bar_db,
                     .active = &map.active,
                     .groups = parts.groups,
                     .group_levels = &parts.group_levels,
                     .first = first};
}

}  // namespace internal

Result<StructureMap> structure_with(const TrackAudio& track, std::optional<beats::Curves> logits) {
  QUOR_TRY(auto outline, outline_of(track, std::move(logits)));
  const auto parts = bar_levels(outline.map, track.stems, outline.levels);
  colour_bars(outline.map, outline, parts);
  internal::finish_map(outline, track, parts);
  // A member of a local is not moved implicitly on return, so without the explicit move the whole
  // map would be copied.
  return std::move(outline.map);
}

Result<StructureMap> structure_of_folder(const std::filesystem::path& folder) {
  QUOR_TRY(auto track, group_stems(pack_files(folder), std::nullopt));
  return structure_with(track, std::nullopt);
}

}  // namespace quor_core::arrange
