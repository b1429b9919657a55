// What a file, folder or track name says about its sound: the instrument group and instrument
// it points to, a tempo written in it and a musical key written in it. Pure functions over the
// text; the two patterns they search with are built once per process.
//
//   auto label = lexicon::classify("Lead Vox Dbl.wav", {});   // vocals, "Lead Vocal", high
//   auto bpm = lexicon::parse_tempo("Loop_bpm-96.wav");        // 96
//   auto key = lexicon::parse_key("Pad_F#m_120.wav");          // F# minor
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/classify.hpp"
#include "quor-core/model/lexicon.hpp"

namespace quor_core::lexicon {

// The display name of a sound group ("Drums" … "FX"); empty for `reference` and `unknown`.
[[nodiscard]] std::string_view display_name(Group group) noexcept;

// The lower-case word tokens of a name, in order. A short extension is dropped first; words
// split at separators, at a lower-to-upper case change and between digits and other characters
// (a single letter keeps the digits after it: "b3", "V2").
[[nodiscard]] std::vector<std::string> tokenize(std::string_view text);

// The label a name gives: a user's term first, then a pair of words, then single words; group
// `unknown` with source `none` when nothing matches. Never fails.
[[nodiscard]] classify::Classification classify(std::string_view name, std::span<const UserTerm> terms);

// A tempo written in the name ("120bpm", "bpm_96", "92,5 BPM"), 40 to 300 beats per minute.
[[nodiscard]] std::optional<float> parse_tempo(std::string_view name);

// A key written in the name ("F#m", "C_major", "Key Bbm"), tonic spelled as written.
[[nodiscard]] std::optional<MusicalKey> parse_key(std::string_view name);

}  // namespace quor_core::lexicon
