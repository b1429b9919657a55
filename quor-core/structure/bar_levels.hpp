// Part groups, bar levels and the lead line of a song: which part groups it has, how loud and how
// active each group and each stem is in every bar, and where the lead (vocal, then lead
// instruments) sings: across which bar lines a sung phrase runs, how much of each bar carries it,
// and the spans in which it sounds, with and without the decay tails of its notes.
//
//   QUOR_TRY(auto outline, arrange::outline_of(track, std::nullopt));
//   auto parts = arrange::bar_levels(outline.map, track.stems, outline.levels);
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/stem_audio.hpp"

namespace quor_core::arrange {

// The per-frame levels (dB, 50 a second) and activity of the present groups and of every stem,
// kept for the stages that follow. Group entries follow `groups`, stem entries the stem order.
struct PartLevels {
  std::vector<std::string> groups;
  std::vector<std::vector<double>> group_levels;
  std::vector<std::vector<bool>> group_active;
  std::vector<std::vector<double>> stem_levels;
  std::vector<std::vector<bool>> stem_active;
};

// The frames [first, second) of bar `bar` between bar lines `lines` (seconds) over a mix of
// `frames` frames, cut to a series of `length` values; none when the bar has no frames there.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> bar_frames(std::span<const double> lines,
                                                                            std::size_t bar,
                                                                            std::size_t frames,
                                                                            std::size_t length);

// Fills the map's groups, bar_db, active, group_db, stem_active and lead fields from the stems,
// the map's bar lines and the mix level of every frame. Never fails: a bar without frames gets a
// NaN lead share and no activity.
[[nodiscard]] PartLevels bar_levels(StructureMap& map, const std::vector<StemAudio>& stems,
                                    std::span<const double> mix_levels);

namespace internal {

// The spans in seconds of the true runs of a frame mask; a run starting less than 0.12 s after the
// span before it ends extends that span. Values rounded to the millisecond.
[[nodiscard]] std::vector<std::pair<double, double>> lead_spans_of(const std::vector<bool>& mask);

// Whether a phrase runs across the frame of bar line `line` (seconds): over 7 frames on each side
// the phrase mask is set in more than 60 % of frames. `frames` is the mix's frame count.
[[nodiscard]] bool lead_across_at(const std::vector<bool>& phrase, double line, std::size_t frames);

// The sung phrases of one lead stem: gaps shorter than 12 frames between active frames closed,
// then the runs no longer than `longest` seconds marked into `phrase`.
void mark_phrases(std::vector<bool>& phrase, const std::vector<bool>& active, double longest);

// The frames of a lead track (levels in dB, `frames` long) that are the decay tail of a note.
[[nodiscard]] std::vector<bool> decay_tail(std::span<const double> levels, const std::vector<bool>& quiet);

}  // namespace internal

}  // namespace quor_core::arrange
