// Reading one delivered file for a check: what kind of audio it is, its format numbers and length
// from the header, and, when the specification has rules that need them, its measures from one
// pass over the decoded audio (the quality meter, and the audiobook meter when asked).
//
//   auto read = delivery::read_file("Mixes/Song.wav", root / "Mixes/Song.wav", true, limits, std::nullopt);
//   // an error when the file can't be opened, nothing for a file that isn't audio; otherwise
//   // every trouble is in (*read)->error
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/audiobook/audiobook.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/quality/quality_meter.hpp"

namespace quor_core::delivery {

// The sentence of a file whose header promises more audio than the file holds (a compressed file
// shows it once decoded).
inline constexpr std::string_view kShorterThanHeader =
    "The file is shorter than its header says (an incomplete copy?).";

// The sentence of a file named as audio that holds nothing at all.
inline constexpr std::string_view kEmptyFile =
    "The file is empty (0 bytes). It may be a failed download or export.";

// The facts of one file, or nothing when it isn't audio and its name doesn't say it is. A file
// named as audio (".wav", ".flac", ".mp3" ...) that holds no audio Zelv reads gets facts with only
// its name and `error`, so that it is reported rather than passed over. `measure`: decode fully
// and measure; without it an integer PCM file whose header gives its length is not decoded at
// all, and every other file is decoded to its end unmeasured, for the troubles only decoding shows.
// Fails only with Io when the file can't be opened or its first bytes can't be read; troubles
// after that go to `error`.
[[nodiscard]] Result<std::optional<FileFacts>> read_file(
    const std::string& rel_path, const std::filesystem::path& path, bool measure,
    const quality::MeterLimits& limits, const std::optional<audiobook::AudiobookRules>& book_rules);

// True for a file name whose extension, in any case, is one of the audio formats a delivery check
// reads ("Mix.WAV", "take.flac"); false for a name without one.
[[nodiscard]] bool named_as_audio(std::string_view file_name) noexcept;

// Whether audiobook rules need the audiobook meter (levels, silence, room tone, pauses).
[[nodiscard]] bool needs_book_meter(const audiobook::AudiobookRules& rules);

}  // namespace quor_core::delivery
