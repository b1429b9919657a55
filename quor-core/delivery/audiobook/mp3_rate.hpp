// The bit rates of an MP3 file, read from its frame headers: whether every frame has the same
// rate (CBR), the most common, lowest and highest rates, and the Xing or Info header a first frame
// may carry. Only the 4 header bytes of each frame are read (and once the 4 bytes where a Xing or
// Info tag would sit), through one 64 KiB buffer, for at most 1,500,000 frames.
//
//   if (auto rate = audiobook::mp3_rate(path); rate && rate->constant) ...   // "CBR 192 kbps"
#pragma once

#include <filesystem>
#include <optional>

#include "quor-core/delivery/audiobook/audiobook_facts.hpp"

namespace quor_core::delivery::audiobook {

// None when the file can't be opened or read, or no MPEG Layer III frame starts within 64 KiB of
// the end of its ID3v2 tag (or of its start), or no frame but an Xing or Info one is there.
[[nodiscard]] std::optional<Mp3Rate> mp3_rate(const std::filesystem::path& path);

}  // namespace quor_core::delivery::audiobook
