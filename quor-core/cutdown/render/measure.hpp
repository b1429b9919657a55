// Join measurement: every join of a rendered edit measured against the music the song itself
// plays around the two bar lines it connects (a click, a level step the song never makes, a change
// of tone), and the rendering of every mix type repeated with longer crossfades or without tails
// until the joins are clean, at most four times.
//
//   QUOR_TRY(auto round, render::render_mix_types(live, map, 44100, candidate, {1.0}, 30.0, true));
//   // round.clean, round.fixes ("join 1: crossfade x3"), round.results[i].joins
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/render/band.hpp"
#include "quor-core/cutdown/render/lazy_mix.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/cutdown/render/render_edit.hpp"

namespace quor_core::cutdown::render {

// One live mix type as the rendering needs it: its name, its stems, its own unedited mix (empty
// when it has none; read only for an edit with joins) and whether its rendered stems are kept
// (only the mix otherwise).
struct MixTypeAudio {
  std::string name;
  std::vector<EditStem> stems;
  MixSource mix;
  bool keep_stems = true;
};

struct MixTypeRender {
  RenderedEdit edit;
  std::vector<Join> joins;
  std::string name;
};

struct RenderRound {
  std::vector<MixTypeRender> results;
  std::vector<std::string> fixes;
  bool clean = false;
  std::vector<double> crossfades;
  bool tails = true;
};

// Renders `candidate` for every mix type of `live` (in parallel, results in `live` order),
// measures the joins and tries again with the fixes. Errors: only Internal when the worker
// threads can't run; what can't be fixed is `clean` false.
[[nodiscard]] Result<RenderRound> render_mix_types(std::span<const MixTypeAudio> live,
                                                   const arrange::StructureMap& song, std::uint32_t rate,
                                                   const Candidate& candidate, std::vector<double> crossfades,
                                                   double length, bool tails, RoomCache* rooms = nullptr);

// The measured joins of a rendered mix against the mix type's own mix.
[[nodiscard]] std::vector<Join> measure_joins(std::span<const float> edit, std::span<const float> source,
                                              std::uint32_t rate, std::span<const RenderedJoin> joins);

// K-weighted level of a stereo stretch, ungated, LUFS; -120 under 50 ms.
[[nodiscard]] double loudness(std::span<const float> frames, std::uint32_t rate);

// How much the band shape changes across `t` (the 0.47 s either side, 30 ms left out), dB.
[[nodiscard]] double tone_change(std::span<const float> audio, std::uint32_t rate, ShapeContext& context,
                                 double t);

// Whether a measured join fails any check.
[[nodiscard]] bool bad(const Join& join);

}  // namespace quor_core::cutdown::render
