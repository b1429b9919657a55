// Rendering an edit: one candidate turned into audio for one mix type, stem by stem. Each stem is
// cut into the candidate's segments on its own timing (lead stems move by the join's lead shift,
// drum stems land on their own hits), joined with short equal-power crossfades, a decaying note a
// cut would chop is left to ring, a cut through a held lead note is flagged, the ending is made,
// and the stems are summed into the mix.
//
//   auto edit = render::render_edit(stems, 44100, map, candidate, 30.0, {1.0, 1.0}, true);
//   // edit.mix: round(30 × 44100) interleaved stereo frames; edit.joins: one per join
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/cutdown/render/room.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown::render {

// One stem of a mix type: interleaved stereo frames from song time 0, its index and role ("drums"
// for a drum stem; a lead stem's role is one of the song's lead groups).
struct EditStem {
  std::uint64_t index = 0;
  std::span<const float> audio;
  std::string role;
};

// One join as the rendering made it.
struct RenderedJoin {
  std::vector<double> switch_at;
  double out_at = 0;
  double in_at = 0;
  double edit_at = 0;
  double tail = 0;
  double lead_shift = 0;
  double drum_shift = 0;
  bool vocal_chop = false;
  friend bool operator==(const RenderedJoin&, const RenderedJoin&) = default;
};

// Per stem that switches at another moment than a join (a lead stem by the lead shift, a drum
// stem onto its own hit): its index and, per join, how many seconds after the join it switches.
using StemShifts = std::vector<std::pair<std::uint64_t, std::vector<double>>>;

struct RenderedEdit {
  std::optional<FinalHit> final_hit;
  std::vector<std::pair<std::uint64_t, std::vector<float>>> stems;  // exactly the edit's frames each
  std::vector<float> mix;
  std::vector<RenderedJoin> joins;
  double start = 0;  // the song time of the edit's first frame
  StemShifts shifted;
};

// Where a rendered edit's audio comes from in the song: its first frame's song time, its joins
// (each leaves the song at `out_at` and comes back at `in_at`, at `edit_at` in the edit) and the
// stems that switch off the join. Between two switches every stem plays the song unbroken.
struct EditCuts {
  double start = 0;
  std::vector<RenderedJoin> joins;
  StemShifts shifted;
  friend bool operator==(const EditCuts&, const EditCuts&) = default;
};

// Renders `candidate` (at least one segment, bar lines within the map's bars) at `length` seconds.
// `crossfades` scales each join's crossfade (1 when missing); `tails` lets decaying notes ring
// under a join; `rooms` (the track's, may be null) keeps the made rings of the endings. Without
// `keep_stems` only the mix is returned (`stems` stays empty). Never fails: ranges past the audio
// leave silence.
[[nodiscard]] RenderedEdit render_edit(std::span<const EditStem> stems, std::uint32_t rate,
                                       const arrange::StructureMap& song, const Candidate& candidate,
                                       double length, std::span<const double> crossfades, bool tails,
                                       RoomCache* rooms = nullptr, bool keep_stems = true);

// The onset nearest `t` (within 40 ms) over the summed stems, relative to `t`; 0 without stems or
// when the window runs outside the first stem.
[[nodiscard]] double stems_attack(std::span<const std::span<const float>> stems, std::uint32_t rate,
                                  double t);

// 10·log10(mean square + 1e-12) per whole block of `block` frames (at least 1).
[[nodiscard]] std::vector<double> block_levels(std::span<const float> mono, std::size_t block);

// The level a stem rests at: 30 dB under the 95th percentile of its 20 ms block levels above
// -100 dB, never under -60 dB (-60 when nothing sounds).
[[nodiscard]] double floor_level(std::span<const float> mono, std::uint32_t rate);

// Adds `stem` into `mix`; the `first` stem makes the mix (its size) as if added to silence.
void add_to_mix(std::vector<float>& mix, std::span<const float> stem, bool first);

// The ending curve over [a, b) of `values`: cos(π/2·x) with a -48 dB exponential fall.
void fade_out(std::span<float> values, std::size_t a, std::size_t b);

}  // namespace quor_core::cutdown::render
