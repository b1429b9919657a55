// The song-structure map of a track, built in one pass on the calling thread: the outline (mix,
// checks, beats and bars), part groups and bar levels, bar colour and key, then the sections with
// their labels, the vocal repetition, the hook, the energy arc, the ending and the fills.
//
//   QUOR_TRY(auto track, arrange::group_stems(arrange::pack_files(folder), std::nullopt));
//   QUOR_TRY(auto map, arrange::structure_with(track, std::nullopt));
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/bar_levels.hpp"
#include "quor-core/structure/ending.hpp"
#include "quor-core/structure/outline.hpp"
#include "quor-core/structure/stem_audio.hpp"

namespace quor_core::arrange {

// The map of a loaded track. `logits` are beat and downbeat logits computed earlier (used only
// when they fit the mel frames). Errors: those of `outline_of` (too short, silent, no bar, no beat
// model); once a bar is found every later stage completes.
[[nodiscard]] Result<StructureMap> structure_with(const TrackAudio& track,
                                                  std::optional<beats::Curves> logits);

// The map of a song folder: its files sorted, its stems loaded, then `structure_with`. Errors:
// those of `group_stems` and `structure_with`.
[[nodiscard]] Result<StructureMap> structure_of_folder(const std::filesystem::path& folder);

namespace internal {

// Every stage after the outline: fills the rest of `map` from the outline, the stems and their
// levels, and rounds what the map stores rounded.
void finish_map(Outline& outline, const TrackAudio& track, const PartLevels& parts);

// What the ending stage reads of the outline, its map's bars and bar levels, and the part groups;
// `first` is the first sounding bar. It points into its arguments, which must outlive it.
[[nodiscard]] EndingInput ending_input(const Outline& outline, const PartLevels& parts, std::size_t first);

}  // namespace internal

}  // namespace quor_core::arrange
