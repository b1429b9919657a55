// The facts of a video track read straight from an MP4/MOV file's boxes: duration, picture size,
// frame rate and whether an audio track rides along. Only box headers and a few small fields are
// read, never sample data, and every listing is bounded so a damaged file can't make it spin.
//
//   if (auto video = scan::probe_video(path)) asset.video = *video;   // none: the file stays audio
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "quor-core/model/asset.hpp"

namespace quor_core::scan {

// One box: where its payload starts, where it ends, its four-character type.
struct Box {
  std::uint64_t payload = 0;
  std::uint64_t end = 0;
  std::array<char, 4> type{};
};

// How many more boxes a listing may read; shared by every listing below one "moov".
struct BoxBudget {
  std::uint32_t left = 10'000;
};

// The boxes from `from` to `to`, in order. A header that can't be read whole, a size below 8
// (below 16 for a 64-bit size) or a spent budget ends the list; none when a seek fails.
[[nodiscard]] std::optional<std::vector<Box>> list_boxes(std::ifstream& in, std::uint64_t from,
                                                         std::uint64_t to, BoxBudget& budget);

struct MediaHeader {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};
// The timescale and duration of an "mvhd" or "mdhd" whose payload starts at `payload`. Outer none:
// a seek failed; inner none: the header could not be read whole.
[[nodiscard]] std::optional<std::optional<MediaHeader>> read_media_header(std::ifstream& in,
                                                                          std::uint64_t payload);

// The frame rate of a track from the children of its "mdia": timescale / first sample delta, kept
// only from 1 to 1000 fps and rounded to 3 decimals. Outer none: a seek failed.
[[nodiscard]] std::optional<std::optional<double>> video_frame_rate(std::ifstream& in,
                                                                    const std::vector<Box>& mdia,
                                                                    BoxBudget& budget);

// The file's video facts when it holds at least one video track; none otherwise, and whenever a
// seek fails on the way.
[[nodiscard]] std::optional<model::VideoInfo> probe_video(const std::filesystem::path& path);

}  // namespace quor_core::scan
