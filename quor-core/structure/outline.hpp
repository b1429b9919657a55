// The first stages of the song-structure analysis: the stems summed into one analysis mix, the
// checks that there is something to cut down (at least two seconds, not silent), where the music
// starts and ends, and the beats and bar lines from the beat model, or a fixed two-second grid
// when its beats can't be trusted. The later stages work from what `Outline` holds.
//
//   QUOR_TRY(auto outline, arrange::outline_of(track, std::nullopt));
//   for (double line : outline.map.bars) ...   // seconds; one bar fewer than lines
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/structure/arrange.hpp"
#include "quor-core/structure/bars.hpp"
#include "quor-core/structure/dsp.hpp"
#include "quor-core/structure/stem_audio.hpp"

namespace quor_core::arrange {

// A song's analysis mix and its beat grid. `map` has duration, music, grid, meter, tempo, beats,
// pickup and bars filled; the rest of it is left for the later stages.
struct Outline {
  StructureMap map;
  std::vector<float> mix;      // all stems summed, 22,050 Hz
  std::vector<double> levels;  // mix level in dB per frame, 50 a second
  double peak_db = 0;          // 99.5th percentile of `levels`
  std::vector<float> mel;      // the beat model's mel frames, 128 values each
  dsp::ChromaFrames tonal;     // chroma of the stems other than drums and effects
  std::vector<float> drums;    // the drum stems summed; empty when there are none
};

// The mono signals of the stems of `group`, in stem order.
[[nodiscard]] std::vector<std::span<const float>> group_signals(const std::vector<StemAudio>& stems,
                                                                std::string_view group);

// The signals added sample by sample into a copy of the first non-empty one, each over the length
// they share, so the sum is as long as that first signal. Empty for none.
[[nodiscard]] std::vector<float> sum_signals(std::span<const std::span<const float>> signals);

// How much the harmony changes at each beat: one minus the cosine similarity of the mean chroma
// between the previous beat and this one and between this one and the next (half a second before
// the first beat and after the last). 0 where there is nothing to compare.
[[nodiscard]] std::vector<double> beat_chroma_change(std::span<const double> beats,
                                                     const dsp::ChromaFrames& chroma);

// The mix, its checks and the beat grid of a loaded track. `logits` are beat and downbeat logits
// computed earlier, used when they have one beat value per mel frame. Errors: a Message when the
// mix is under two seconds, silent, or gives no bar; InvalidAudio when the beat model isn't
// available or fails.
[[nodiscard]] Result<Outline> outline_of(const TrackAudio& track, std::optional<beats::Curves> logits);

namespace internal {

// Stage one alone: mix, duration, levels, peak and music span (map fields `duration`, `music`).
[[nodiscard]] Result<Outline> mix_checks(const TrackAudio& track);

// Stage two from beat and downbeat logits (50 a second): tonal chroma, drums, and the map's grid
// fields. Fails only with the no-bars Message.
[[nodiscard]] Result<void> place_grid(Outline& outline, const TrackAudio& track, const beats::Curves& logits);

// The sigmoid of a logit, with logits below -50 taken as -50 and those above 50 as certain.
[[nodiscard]] double logit_probability(float logit) noexcept;

// The largest downbeat probability within two frames of `t`; 0 when t's frame is outside.
[[nodiscard]] double downbeat_strength(std::span<const float> logits, double t) noexcept;

// Bar lines every two seconds from the start of the music to past its end.
[[nodiscard]] std::vector<double> fixed_grid(double start, double end);

// Fills beats, bars, meter, tempo and pickup from checked bars; with no usable bar start it falls
// back to the fixed grid, as when the beats weren't trusted. Bar lines and beats end with the file
// (`map.duration`): its end closes a last bar that would run past it. `interval` is the candidates' median
// beat interval.
void apply_bars(StructureMap& map, const CheckedBars& checked, std::size_t meter, double interval);

}  // namespace internal

}  // namespace quor_core::arrange
