// Reading one delivered file for a check: what kind of audio it is, its format numbers and length
// from the header, and, when the specification has rules that need them, its measures from one
// pass over the decoded audio (the quality meter, and the audiobook meter when asked).
//
//   auto facts = delivery::read_file("Mixes/Song.wav", root / "Mixes/Song.wav", true, limits, std::nullopt);
//   // nothing for a file that isn't audio; otherwise every trouble is in facts->error
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quor-core/delivery/audiobook.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/quality_meter.hpp"

namespace quor_core::delivery {

// The sentence of a PCM file whose header promises more audio than the file holds.
inline constexpr std::string_view kShorterThanHeader =
    "The file is shorter than its header says (an incomplete copy?).";

// The facts of one file, or nothing when it isn't audio or its first bytes can't be read.
// `measure`: decode fully and measure; without it a file whose header gives its length is not
// decoded at all. Never fails otherwise: troubles after the file was recognised go to `error`.
[[nodiscard]] std::optional<FileFacts> read_file(const std::string& rel_path,
                                                 const std::filesystem::path& path, bool measure,
                                                 const quality::MeterLimits& limits,
                                                 const std::optional<audiobook::AudiobookRules>& book_rules);

// Whether audiobook rules need the audiobook meter (levels, silence, room tone, pauses).
[[nodiscard]] bool needs_book_meter(const audiobook::AudiobookRules& rules);

}  // namespace quor_core::delivery
