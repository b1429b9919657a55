// The names inside a stems delivery: a numbered stem's file name with the tempo and key in it, the
// tempo and key texts themselves, and a file name kept apart from the names already handed out.
//
//   stems::stem_name(3, 2, "Kick_In", 120.02f, MusicalKey{"A", Mode::Minor});   // "03_Kick In_120_Amin"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/model/lexicon.hpp"

namespace quor_core::stems {

// The tempo as it goes into names: whole when within 0.05 of a whole number ("120"), else one
// decimal ("92.5").
[[nodiscard]] std::string tempo_text(float tempo);

// The key as it goes into names: the tonic as written, then "min" or "maj" ("F#maj").
[[nodiscard]] std::string key_text(const lexicon::MusicalKey& key);

// "{number}_{name}[_{tempo}][_{key}]" with the number zero-padded to `digits` (never cut) and the
// name's underscores read as spaces before it is made safe.
[[nodiscard]] std::string stem_name(std::uint64_t index, unsigned digits, std::string_view name,
                                    std::optional<float> tempo,
                                    const std::optional<lexicon::MusicalKey>& key);

// "{prefix}{base}.wav", or "{prefix}{base} 2.wav", " 3", ... whichever is not yet in `taken`
// (compared ignoring ASCII case, since several file systems do); the answer is added to `taken`.
// Two tracks or mixes of one name never land on one file.
[[nodiscard]] std::string free_wav_name(std::string_view prefix, std::string_view base,
                                        std::vector<std::string>& taken);

}  // namespace quor_core::stems
