// Track preparation: from a track's parts and their stem roles, what each mix type keeps ("full"
// every part; "instrumental" all but vocals and vocal-like parts; "underscore" also without fx
// and lead parts, and with parts that carry a lead line muted over those bars), whether it would
// sound just like the full mix, and its summed mix (summed when first read). Made once per track,
// then only read.
//
//   auto prepared = render::prepare_track(map, parts, 44100, roles);
//   auto track = render::make_track(prepared, parts);   // what `make` renders from
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/cutdown/render/lazy_mix.hpp"
#include "quor-core/cutdown/render/make.hpp"
#include "quor-core/structure/arrange.hpp"

namespace quor_core::cutdown::render {

// One part of the track: interleaved stereo frames from song time 0 and its role ("drums",
// "bass", "keys", "guitar", "pads", "lead", "vocal", "fx", "other"); its name and its mono
// 22050 Hz analysis copy (empty when dropped) for the stem roles.
struct Part {
  std::span<const float> audio;
  std::string role;
  std::string name;
  std::span<const float> analysis;
};

// A kept part; `own` holds its audio only when it is muted over some bars.
struct MaskedStem {
  std::uint64_t index = 0;
  std::optional<std::vector<float>> own;
};

struct PreparedTrack {
  arrange::Roles roles;
  std::vector<std::pair<std::string, std::vector<MaskedStem>>> stems;  // the three mix types in order
  std::vector<std::pair<std::string, bool>> same_as_full;
  // Mix types with any part, summed on first asking. They borrow the parts' audio and `stems`, so
  // a prepared track is moved, never copied.
  std::vector<std::pair<std::string, std::unique_ptr<LazyMix>>> mixes;
};

// Never fails. The three mix types are prepared in parallel.
[[nodiscard]] PreparedTrack prepare_track(const arrange::StructureMap& song, std::span<const Part> parts,
                                          std::uint32_t rate, arrange::Roles roles);

// The parts a mix type keeps, in part order; none for an unknown mix type.
[[nodiscard]] std::vector<MaskedStem> masked_stems(const arrange::StructureMap& song,
                                                   std::span<const Part> parts, std::uint32_t rate,
                                                   const arrange::Roles& roles, std::string_view mix_type);

// What `make` renders from: the live mix types (with stems, not the same as the full mix) with
// their stems and mix, and
// per mix type whether it has stems and sounds like the full mix. Borrows `prepared` and `parts`.
[[nodiscard]] MakeTrack make_track(const PreparedTrack& prepared, std::span<const Part> parts);

}  // namespace quor_core::cutdown::render
